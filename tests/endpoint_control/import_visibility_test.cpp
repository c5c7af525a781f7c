// Console visibility on import: the display elements of ui and edr_collector set bits of the
// session's mask, and gateway and installer imports write the nine tab values from it.
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"

namespace {

using importtest::Dword;
using importtest::InstallComponent;
using importtest::kEdr;
using importtest::kEsnac;
using importtest::Section;
using importtest::Tag;
using importtest::ValueExists;

// One tab: its display element, its value in KV_ESNAC, its bit, the components that make the
// feature present.
struct Tab {
    const char* element;
    const char16_t* value;
    uint32_t bit;
    uint32_t components[2];
};

const Tab kTabs[] = {
    {"display_antivirus", u"av_tab_hidden", 0x001, {1, 24}},
    {"display_webfilter", u"wf_tab_hidden", 0x002, {4, 0}},
    {"display_firewall", u"fw_tab_hidden", 0x004, {3, 0}},
    {"display_vpn", u"vpn_tab_hidden", 0x008, {2, 11}},
    {"display_vulnerability_scan", u"vuln_tab_hidden", 0x010, {12, 0}},
    {"display_sandbox", u"sandbox_tab_hidden", 0x020, {16, 0}},
    {"display_compliance", u"compliance_tab_hidden", 0x040, {10, 0}},
    {"display_ztna", u"ztna_tab_hidden", 0x080, {25, 0}},
};
constexpr const char16_t* kEdrTab = u"edr_tab_hidden";

void InstallEverything() {
    for (const Tab& tab : kTabs) {
        for (uint32_t id : tab.components) {
            if (id != 0)
                InstallComponent(id);
        }
    }
    InstallComponent(29);
}

// A ui group with the given text for every display element.
std::string Ui(const std::string& text) {
    std::string content;
    for (const Tab& tab : kTabs)
        content += Tag(tab.element, text);
    return Tag("ui", content);
}

class ImportVisibility : public importtest::ImportTest {};

TEST_F(ImportVisibility, GatewayAndInstallerImportsHideTheTabsWhoseElementIsNotOne) {
    for (const bool installer : {false, true}) {
        SCOPED_TRACE(installer ? "installer import" : "gateway import");
        importtest::ResetSession();
        InstallEverything();
        (installer ? kv::Session().installerImport : kv::Session().gatewayImport) = 1;
        // Every other element shown: the odd rows hidden.
        std::string content;
        for (size_t i = 0; i < std::size(kTabs); ++i)
            content += Tag(kTabs[i].element, (i + installer) % 2 == 0 ? "1" : "0");
        ASSERT_EQ(Import(Section(Tag("ui", content) + Tag("edr_collector", "1"))).result, 0);
        for (size_t i = 0; i < std::size(kTabs); ++i) {
            SCOPED_TRACE(kTabs[i].element);
            EXPECT_EQ(Dword(kEsnac, kTabs[i].value), (i + installer) % 2 == 0 ? 0u : 1u);
        }
        EXPECT_EQ(Dword(kEsnac, kEdrTab), 0u);
    }
}

TEST_F(ImportVisibility, OnlyTheTextOneShowsATab) {
    InstallEverything();
    kv::Session().gatewayImport = 1;
    for (const char* text : {"yes", "true", "01", ""}) {
        SCOPED_TRACE(std::string("'") + text + "'");
        kv::Session().visibilityMask = 0;
        ASSERT_EQ(Import(Section(Tag("ui", Tag("display_vpn", text)))).result, 0);
        EXPECT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 1u);
        EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 0u);
    }
}

TEST_F(ImportVisibility, AMissingFeatureHidesItsTabWhateverTheFileSays) {
    for (const Tab& tab : kTabs) {
        SCOPED_TRACE(tab.element);
        // Every feature present except this one (both of its components missing).
        importtest::ResetSession();
        InstallEverything();
        for (uint32_t id : tab.components) {
            if (id != 0)
                importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\" +
                                         kvtest::U16(std::to_string(id)),
                                     u"installed", 0);
        }
        kv::Session().gatewayImport = 1;
        ASSERT_EQ(Import(Section(Ui("1") + Tag("edr_collector", "1"))).result, 0);
        for (const Tab& other : kTabs) {
            const bool missing = &other == &tab;
            EXPECT_EQ(Dword(kEsnac, other.value), missing ? 1u : 0u) << kvtest::U8(other.value);
        }
    }
    // One of two components is enough.
    importtest::ResetSession();
    InstallEverything();
    importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\1", u"installed",
                         0);
    kv::Session().gatewayImport = 1;
    ASSERT_EQ(Import(Section(Ui("1"))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 0u);
}

TEST_F(ImportVisibility, PlainImportIgnoresDisplayElementsAndWritesNoTabValue) {
    InstallEverything();
    ASSERT_EQ(Import(Section(Ui("0"))).result, 0);
    for (const Tab& tab : kTabs)
        EXPECT_FALSE(ValueExists(kEsnac, tab.value)) << tab.element;
    EXPECT_FALSE(ValueExists(kEsnac, kEdrTab));
    EXPECT_EQ(kv::Session().visibilityMask, 0u);
}

TEST_F(ImportVisibility, GatewayAddressImportCollectsBitsButWritesNoTabValue) {
    InstallEverything();
    kv::Session().gatewayImport = 1;
    kv::Session().gatewayIpImport = 1;
    ASSERT_EQ(Import(Section(Tag("ui", Tag("display_vpn", "0")))).result, 0);
    EXPECT_EQ(kv::Session().visibilityMask, 0x008u);
    EXPECT_FALSE(ValueExists(kEsnac, u"vpn_tab_hidden"));
}

TEST_F(ImportVisibility, InstallerImportWithNothingInstalledShowsEveryTab) {
    // Component 10 stays installed by the fixture; take it away too.
    importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\10", u"installed",
                         0);
    kv::Session().installerImport = 1;
    ASSERT_EQ(Import(Section(Ui("1") + Tag("edr_collector", "1"))).result, 0);
    EXPECT_EQ(kv::Session().visibilityMask, 0u);
    for (const Tab& tab : kTabs)
        EXPECT_EQ(Dword(kEsnac, tab.value), 0u) << tab.element;
    EXPECT_EQ(Dword(kEsnac, kEdrTab), 0u);
}

TEST_F(ImportVisibility, BitsStayForLaterImportsOfTheProcess) {
    InstallEverything();
    kv::Session().gatewayImport = 1;
    ASSERT_EQ(Import(Section(Tag("ui", Tag("display_vpn", "0")))).result, 0);
    ASSERT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 1u);
    ASSERT_EQ(Import(Section(Tag("ui", Tag("display_vpn", "1")))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 1u);
}

// Every rule of a gateway or installer import writes the tab values again; what a call knows
// of the installed features and of the values it wrote last holds for that call only.
TEST_F(ImportVisibility, EachRuleAndEachCallWritesTheTabValuesOfItsOwnMask) {
    const std::string rules =
        Tag("nac",
            "<files><path id=\"F1\">C:\\a.txt</path><path id=\"F2\">C:\\b.txt</path>"
            "</files>");
    InstallEverything();
    importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\16", u"installed",
                         0);
    kv::Session().installerImport = 1;
    // A tab hidden by a display element after the rules.
    ASSERT_EQ(Import(Section(rules + Tag("ui", Tag("display_vpn", "0")))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 1u);
    EXPECT_EQ(Dword(kEsnac, u"sandbox_tab_hidden"), 1u);
    EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 0u);

    // A value changed between two calls of the same mask is written again.
    importtest::SetDword(kEsnac, u"av_tab_hidden", 7);
    ASSERT_EQ(Import(Section(rules)).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 0u);
    EXPECT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 1u);

    // A feature installed between two calls shows its tab in the next one.
    importtest::InstallComponent(16);
    kv::Session().visibilityMask = 0;
    ASSERT_EQ(Import(Section(rules)).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"sandbox_tab_hidden"), 0u);
    EXPECT_EQ(Dword(kEsnac, u"vpn_tab_hidden"), 0u);
}

TEST_F(ImportVisibility, EdrCollectorSwitchesTheFeatureAndItsTab) {
    struct Case {
        const char* text;
        bool installed;
        std::optional<uint32_t> enabled;  // KV_EDR enabled afterwards
        bool hidden;                      // bit 256 added
    };
    const Case kCases[] = {
        {"1", true, 1u, false},           {"0", true, 0u, true},
        {"yes", true, 0u, true},          {"1", false, std::nullopt, false},
        {"0", false, std::nullopt, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + (c.installed ? " installed" : " not installed"));
        importtest::ResetSession();
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEdr);
        importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\29",
                             u"installed", c.installed ? 1 : 0);
        // A plain import switches the feature too.
        ASSERT_EQ(Import(Section(Tag("edr_collector", c.text))).result, 0);
        EXPECT_TRUE(importtest::KeyExists(kEdr));
        EXPECT_EQ(Dword(kEdr, u"enabled"), c.enabled);
        EXPECT_EQ(kv::Session().visibilityMask, c.hidden ? 0x100u : 0u);
        EXPECT_FALSE(ValueExists(kEsnac, kEdrTab));
    }
}

}  // namespace
