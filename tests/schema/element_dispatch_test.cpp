// The schema's decisions as the import and the tool's check both take them: which dispatch row
// handles an element path in which import modes, what lies in the section, and which protected
// texts decode with a password.
#include <string>

#include <gtest/gtest.h>

#include "regtree/protected_value.h"
#include "schema/element_dispatch.h"
#include "schema/protected_text.h"

namespace {

const std::u16string kSection = u"\\tallowin_configuration\\endpoint_control";

std::string TagOf(const kv::DispatchRow* row) {
    if (row == nullptr)
        return "(none)";
    std::string tag;
    for (const char16_t* p = kv::RowTag(*row); *p != u'\0'; ++p)
        tag.push_back(static_cast<char>(*p));
    return tag;
}

TEST(ElementDispatch, TheFirstRowThatHoldsInTheModesDecides) {
    kv::ImportModes plain;
    kv::ImportModes gateway;
    gateway.gatewayImport = true;
    kv::ImportModes newer;
    newer.newerFile = true;
    kv::ImportModes gatewayIp;
    gatewayIp.gatewayIpImport = true;
    struct Case {
        std::u16string below;  // the path below the section
        const kv::ImportModes* modes;
        const char* tag;
    };
    const Case cases[] = {
        {u"\\enabled", &plain, "enabled"},
        {u"\\ENABLED", &plain, "enabled"},        // letter case ignored
        {u"\\enabled\\below", &plain, "(none)"},  // enabled only at the path's end
        {u"\\alerts\\notify_server", &plain, "notify_server"},
        {u"\\notify_server", &plain, "(none)"},    // only below alerts
        {u"\\ui\\display_vpn", &plain, "(none)"},  // gateway and installer imports only
        {u"\\ui\\display_vpn", &gateway, "display_vpn"},
        {u"\\ui\\display_vpn", nullptr, "display_vpn"},  // no modes asked: every row counts
        {u"\\onnet_addresses\\address", &plain, "onnet_addresses"},
        {u"\\onnet_addresses\\address", &newer, "(none)"},  // not from newer generators
        {u"\\local_subnets_only", &plain, "(none)"},
        {u"\\local_subnets_only", &gatewayIp, "local_subnets_only"},
        {u"\\nac\\files\\path", &plain, "signature"},  // the rules row's first pattern
        {u"\\palisars\\palisar\\address", &plain, "palisars"},
        {u"\\no_such_setting", &plain, "(none)"},
    };
    for (const Case& c : cases) {
        const std::u16string path = kSection + c.below;
        EXPECT_EQ(TagOf(kv::FindDispatchRow(path, c.modes)), c.tag)
            << std::string(c.below.begin(), c.below.end());
    }
}

TEST(ElementDispatch, TheSectionIsEndpointControlUnderTheRootOutsideAPartialFile) {
    struct Case {
        std::u16string path;
        bool inSection;
    };
    const Case cases[] = {
        {kSection, true},
        {kSection + u"\\enabled", true},
        {u"\\TALLOWIN_CONFIGURATION\\Endpoint_Control\\enabled", true},
        {u"\\tallowin_configuration\\partial_configuration\\endpoint_control", false},
        {u"\\tallowin_configuration\\other\\enabled", false},
        {u"\\endpoint_control\\enabled", false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kv::InEndpointControlSection(c.path), c.inSection)
            << std::string(c.path.begin(), c.path.end());
}

TEST(ProtectedText, DecodesOnlyInTheCurrentFormWithItsOwnPassword) {
    std::u16string text;
    ASSERT_TRUE(kv::ProtectElementText(u"secret", u"pw-1", text));
    EXPECT_TRUE(kv::ProtectedTextDecodes(text, u"pw-1"));
    EXPECT_EQ(kv::DecodeProtectedText(text, u"pw-1"), u"secret");
    EXPECT_FALSE(kv::ProtectedTextDecodes(text, u"pw-2"));
    EXPECT_FALSE(kv::ProtectedTextDecodes(text, u""));
    // Damaged digits, the older form's prefix, a plain text: none decode as the current form.
    std::u16string damaged = text;
    damaged.back() = damaged.back() == u'0' ? u'1' : u'0';
    EXPECT_FALSE(kv::ProtectedTextDecodes(damaged, u"pw-1"));
    EXPECT_FALSE(kv::ProtectedTextDecodes(u"Enc " + text.substr(5), u"pw-1"));
    EXPECT_FALSE(kv::ProtectedTextDecodes(u"secret", u"pw-1"));
    EXPECT_FALSE(kv::ProtectedTextDecodes(u"EncX ", u"pw-1"));
}

}  // namespace
