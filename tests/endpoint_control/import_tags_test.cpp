// The settings of the endpoint_control section as ImportFromXml writes them into KV_ESNAC: the
// tag table with good and bad texts, the enabled checks and their report, the timeouts, the
// mapped and numeric values, the optional values, and how tags are recognised in the path.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/import_harness.h"

namespace {

using importtest::Dword;
using importtest::kDem;
using importtest::kEsnac;
using importtest::Section;
using importtest::String;
using importtest::Tag;
using importtest::ValueExists;

// Each test builds a small section from Tag and Section, imports it, and compares the stored
// values with a table of expected ones. The texts in kTexts are shared by the yes/no tags,
// enable_dem and enabled, so these are held to the same reading of "1". Registry and session live
// on between the rounds of a loop. Where an import simply overwrites the value the loops rely on
// that, and where a flag, a log line or an old value would blur the result they reset or seed it
// first.
class ImportTags : public importtest::ImportTest {};

// Texts as they stand in the file, and whether the tag reads them as yes. Only "1" is yes. The
// parser drops leading white space of a text, so a text that really begins with a space is
// written as a CDATA section.
struct TextCase {
    // Printed through SCOPED_TRACE, because an empty text or one with a leading space is hard to
    // recognise in a failure message.
    const char* label;
    std::string xml;
    bool yes;
};

// The near misses each rule out a looser reading: "01" and "1.0" would pass if the text were
// converted to a number, and " 1" would pass if it were trimmed first.
const TextCase kTexts[] = {
    {"1", "1", true},        {"0", "0", false},    {"yes", "yes", false},
    {"true", "true", false}, {"01", "01", false},  {"space 1", "<![CDATA[ 1]]>", false},
    {"1.0", "1.0", false},   {"empty", "", false},
};

// The yes/no tags: the element (inside its parent group when it has one) and the value written.
struct YesNoTag {
    // Null when the element stands directly in the section.
    const char* parent;
    const char* element;
    const char16_t* value;
    // True when the stored value says the opposite of the element: show_bubble_notifications with
    // "1" stores disable_balloon 0, and with "yes" or an empty text it stores 1.
    bool inverted;
};

const YesNoTag kYesNoTags[] = {
    {nullptr, "enable_enforcement", u"enable_enforcement", false},
    {nullptr, "show_bubble_notifications", u"disable_balloon", true},
    {nullptr, "enable_dns_cache", u"enable_dns_cache", false},
    {nullptr, "disable_unregister", u"disable_unregister", false},
    {nullptr, "confirm_migration", u"confirm_migration", false},
    {nullptr, "disable_plr_switch", u"disable_plr_switch", false},
    {nullptr, "silent_registration", u"silent_registration", false},
    {nullptr, "override_invitation_code", u"override_invitation_code", false},
    {nullptr, "notify_plr_on_logoff", u"notify_plr_on_logoff", false},
    {nullptr, "avatar_enabled", u"avatar_enabled", false},
    {nullptr, "send_software_inventory", u"send_software_inventory", false},
    {"alerts", "notify_server", u"notify_server", false},
};

// Wraps the element in its parent group, or returns it unchanged when parent is null.
// notify_server needs this, as its row places it inside alerts.
std::string Placed(const char* parent, const std::string& element) {
    return parent == nullptr ? element : Tag(parent, element);
}

TEST_F(ImportTags, YesNoTagsStoreOneOnlyForTheTextOne) {
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.label);
        std::string content;
        // All the tags go into one section, so the test also shows that they do not disturb one
        // another within a single import.
        for (const YesNoTag& tag : kYesNoTags)
            content += Placed(tag.parent, Tag(tag.element, text.xml));
        ASSERT_EQ(Import(Section(content)).result, 0);
        for (const YesNoTag& tag : kYesNoTags) {
            SCOPED_TRACE(tag.element);
            // The inequality works as an exclusive or. For "1" with an inverted tag, true != true
            // is false and 0 is expected; for "0" with the same tag, false != true gives 1.
            const uint32_t expected = (text.yes != tag.inverted) ? 1u : 0u;
            EXPECT_EQ(Dword(kEsnac, tag.value), expected);
        }
    }
}

// The result is read from the kDem key, not from the module key. An empty text stores 0 here too
// and does not delete the value, unlike the text tags below.
TEST_F(ImportTags, EnableDemIsSwitchedAtOnce) {
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.label);
        ASSERT_EQ(Import(Section(Tag("enable_dem", text.xml))).result, 0);
        EXPECT_EQ(Dword(kDem, u"enabled"), text.yes ? 1u : 0u);
    }
}

TEST_F(ImportTags, TextTagsStoreTheirTextAndAnEmptyTextDeletesTheValue) {
    const char* const kTextTags[] = {"group_tag", "vdom", "standalone_invitation_code",
                                     "vpn_expiration_time"};
    std::string content;
    // The two escaped bytes are the UTF-8 form of one letter, which must come back as the single
    // UTF-16 unit 00F6, and the entities must come back as plain characters. The second escape
    // ends properly only because the letter after it is no hexadecimal digit; one from a to f
    // would be taken into the escape.
    for (const char* tag : kTextTags)
        content += Tag(tag, "Zweigstelle K\xC3\xB6ln &amp; &lt;Nord&gt;");
    ASSERT_EQ(Import(Section(content)).result, 0);
    for (const char* tag : kTextTags) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(String(kEsnac, kvtest::U16(tag)), u"Zweigstelle K\u00f6ln & <Nord>");
    }

    // The values stored by the first import are still there, so their absence after this second
    // one shows that an empty text deletes a value and does not merely skip it.
    content.clear();
    for (const char* tag : kTextTags)
        content += std::string("<") + tag + "></" + tag + ">";
    ASSERT_EQ(Import(Section(content)).result, 0);
    for (const char* tag : kTextTags) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(ValueExists(kEsnac, kvtest::U16(tag)));
    }
}

// Both elements are gathered as records for the same value and applied in document order, so the
// last write stays.
TEST_F(ImportTags, LaterElementOfTheSameTagWins) {
    ASSERT_EQ(Import(Section(Tag("group_tag", "first") + Tag("group_tag", "second"))).result, 0);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"second");
}

struct NumberCase {
    const char* tag;  // inside alerts when it is alert_threshold
    std::string text;
    const char16_t* value;
    uint32_t expected;
};

TEST_F(ImportTags, MappedAndNumericTagsConvertTheirText) {
    // For invalid_cert_action, deny gives 2 and allow gives 1 in either letter case, while other
    // texts, the empty one included, give 0. alert_threshold is read as a signed number up to the
    // first character that does not fit, so "12abc" gives 12 and "abc" gives 0. Negative numbers
    // are stored as their 32-bit pattern, -5 as 0xFFFFFFFB, and numbers out of range stop at the
    // signed 32-bit limits instead of wrapping.
    const NumberCase kCases[] = {
        {"invalid_cert_action", "deny", u"invalid_mgs_cert_action", 2},
        {"invalid_cert_action", "DENY", u"invalid_mgs_cert_action", 2},
        {"invalid_cert_action", "allow", u"invalid_mgs_cert_action", 1},
        {"invalid_cert_action", "Allow", u"invalid_mgs_cert_action", 1},
        {"invalid_cert_action", "warn", u"invalid_mgs_cert_action", 0},
        {"invalid_cert_action", "block", u"invalid_mgs_cert_action", 0},
        {"invalid_cert_action", "", u"invalid_mgs_cert_action", 0},
        {"alert_threshold", "42", u"alert_threshold", 42},
        {"alert_threshold", "+7", u"alert_threshold", 7},
        {"alert_threshold", "-5", u"alert_threshold", 0xFFFFFFFBu},
        {"alert_threshold", "12abc", u"alert_threshold", 12},
        {"alert_threshold", "abc", u"alert_threshold", 0},
        {"alert_threshold", "", u"alert_threshold", 0},
        {"alert_threshold", "99999999999", u"alert_threshold", 0x7FFFFFFFu},
        {"alert_threshold", "-99999999999", u"alert_threshold", 0x80000000u},
    };
    for (const NumberCase& c : kCases) {
        SCOPED_TRACE(std::string(c.tag) + " '" + c.text + "'");
        const std::string element = Tag(c.tag, c.text);
        // alert_threshold is ignored outside alerts, so its cases need the group, while
        // invalid_cert_action stands directly in the section.
        const bool inAlerts = std::string(c.tag) == "alert_threshold";
        ASSERT_EQ(Import(Section(inAlerts ? Tag("alerts", element) : element)).result, 0);
        EXPECT_EQ(Dword(kEsnac, c.value), c.expected);
    }
}

TEST_F(ImportTags, AlertThresholdCountsOnlyInsideAlerts) {
    // The seeded 9 differs both from the 3 in the file and from the 0 of an unreadable text, so
    // finding it again proves that nothing was written.
    importtest::SetDword(kEsnac, u"alert_threshold", 9);
    ASSERT_EQ(Import(Section(Tag("alert_threshold", "3"))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"alert_threshold"), 9u);
}

TEST_F(ImportTags, SocketTimeoutsReadProbeAndKeepAlive) {
    struct Case {
        std::string text;
        uint32_t probe;
        uint32_t keepAlive;
    };
    // The defaults are 1 for the probe and 5 for keep-alive. The second number counts only if the
    // first was read and a colon follows it directly: ":30" gives 1 and 5, and "10 :30" gives 10
    // and 5. A space after the colon does no harm, so "10: 30" gives 10 and 30. Text after the
    // second number is ignored, and negative numbers are stored as their 32-bit pattern.
    const Case kCases[] = {
        {"10:30", 10, 30},  {"10", 10, 5},
        {"x", 1, 5},        {"", 1, 5},
        {":30", 1, 5},      {"10:", 10, 5},
        {"10:x", 10, 5},    {"10 :30", 10, 5},
        {"10: 30", 10, 30}, {"-1:-2", 0xFFFFFFFFu, 0xFFFFFFFEu},
        {"+4:+6", 4, 6},    {"7:8:9", 7, 8},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE("'" + c.text + "'");
        ASSERT_EQ(Import(Section(Tag("socket_connect_timeouts", c.text))).result, 0);
        EXPECT_EQ(Dword(kEsnac, u"connect_timeout_probe"), c.probe);
        EXPECT_EQ(Dword(kEsnac, u"connect_timeout_ka"), c.keepAlive);
    }
}

TEST_F(ImportTags, LocalSubnetsOnlyOnlyInGatewayAddressAndInstallerImports) {
    ASSERT_EQ(Import(Section(Tag("local_subnets_only", "1"))).result, 0);
    EXPECT_FALSE(ValueExists(kEsnac, u"local_subnets_only"));

    // A gateway import alone is not enough; the value appears only once gatewayIpImport is set as
    // well.
    kv::Session().gatewayImport = 1;
    ASSERT_EQ(Import(Section(Tag("local_subnets_only", "1"))).result, 0);
    EXPECT_FALSE(ValueExists(kEsnac, u"local_subnets_only"));

    kv::Session().gatewayIpImport = 1;
    ASSERT_EQ(Import(Section(Tag("local_subnets_only", "1"))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"local_subnets_only"), 1u);

    // The reset drops both gateway flags, so installerImport is tested by itself. The text "yes"
    // is not "1" and is stored as 0, which also shows that the setting is written rather than left
    // out.
    importtest::ResetSession();
    kv::Session().installerImport = 1;
    ASSERT_EQ(Import(Section(Tag("local_subnets_only", "yes"))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"local_subnets_only"), 0u);
}

// ---- enabled ----

TEST_F(ImportTags, EnabledAcceptsOneAndZeroAndReportsEveryOtherText) {
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.label);
        // A bad text marks the session until it is reset, and the log keeps its earlier lines.
        // Without clearing both, the valid texts would be judged by the report of a round before
        // them.
        importtest::ResetSession();
        kvtest::WriteFileBytes(store.LogPath(), "");
        const importtest::Outcome outcome = Import(Section(Tag("enabled", text.xml)));
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(Dword(kEsnac, u"enabled"), text.yes ? 1u : 0u);

        // The report quotes the text as the parser delivers it, so the CDATA wrapper is gone but
        // the leading space it protected is still there.
        const std::string plain = text.xml == "<![CDATA[ 1]]>" ? " 1" : text.xml;
        // "0" is valid although it is not a yes, so text.yes cannot serve for this check.
        const bool valid = plain == "1" || plain == "0";
        const std::string line =
            "ImportConfig: tag <\\tallowin_configuration\\endpoint_control\\enabled> value "
            "should be 1(YES) or 0(NO) (" +
            plain + "). Was imported as 0.";
        // Comparing the two booleans checks both directions: the line must be there for a bad text
        // and must be missing for a good one.
        EXPECT_EQ(Log().find(line) != std::string::npos, !valid) << Log();
        // A bad text does not fail the import. The result stays 0 and the value is stored as 0,
        // and the caller learns of it only through the last error and the session's counter.
        EXPECT_EQ(outcome.lastError, valid ? 0u : 87u);
        EXPECT_EQ(kv::Session().invalidValue, valid ? 0u : 1u);
    }
}

TEST_F(ImportTags, EnabledIsIgnoredWithoutTheEndpointControlComponent) {
    // The fixture installs the module itself, so the component has to be marked as not installed
    // here.
    importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\10", u"installed",
                         0);
    // Had the tag been processed, "yes" would have turned this 1 into 0, set the last error to 87
    // and logged a line. The checks below exclude each of the three.
    importtest::SetDword(kEsnac, u"enabled", 1);
    const importtest::Outcome outcome = Import(Section(Tag("enabled", "yes")));
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_EQ(Dword(kEsnac, u"enabled"), 1u);
    EXPECT_EQ(Log().find("ImportConfig: tag"), std::string::npos);
}

// The session is not reset between the two imports. The second one stores its valid 1 as usual,
// yet it still ends with last error 87 because of the bad text in the first.
TEST_F(ImportTags, AnInvalidEnabledKeepsReportingInLaterImports) {
    ASSERT_EQ(Import(Section(Tag("enabled", "yes"))).lastError, 87u);
    const importtest::Outcome later = Import(Section(Tag("enabled", "1")));
    EXPECT_EQ(later.result, 0);
    EXPECT_EQ(later.lastError, 87u);
    EXPECT_EQ(Dword(kEsnac, u"enabled"), 1u);
}

// ---- recognising tags in the element path ----

TEST_F(ImportTags, TagsAreFoundAnywhereInThePathWithoutRegardToCase) {
    struct Case {
        const char* label;
        std::string content;
        const char16_t* value;
        std::u16string expected;  // empty: the value is not written
    };
    // Most tags are looked for as part of the path, so vdomain is taken for vdom and a group
    // around group_tag makes no difference. enabled is stricter and must end the path, so
    // enabled_x writes nothing.
    const Case kCases[] = {
        {"a longer name holding vdom", Tag("vdomain", "eu"), u"vdom", u"eu"},
        {"letter case", Tag("Group_TAG", "upper"), u"group_tag", u"upper"},
        {"inside another group", Tag("extra", Tag("group_tag", "nested")), u"group_tag", u"nested"},
        {"a name beginning with enabled is not enabled", Tag("enabled_x", "1"), u"enabled", u""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        importtest::ResetSession();
        // The key is made beforehand, so that a missing value means the tag was not recognised and
        // not that there was no key to look in.
        importtest::Key(kEsnac, true);
        kv::CallSession& session = kv::Session();
        ASSERT_EQ(Import(Section(c.content)).result, 0);
        // An empty expectation stands for a value that must be absent, so it cannot be compared as
        // a text.
        if (c.expected.empty())
            EXPECT_FALSE(ValueExists(kEsnac, c.value));
        else
            EXPECT_EQ(String(kEsnac, c.value), c.expected);
        EXPECT_EQ(session.invalidValue, 0u);
    }
    // A longer name holding a yes/no tag is that tag.
    ASSERT_EQ(Import(Section(Tag("enable_dns_cache_v2", "1"))).result, 0);
    // The element read here is enable_dns_cache_v2, which contains the shorter tag name and is
    // therefore stored under it.
    EXPECT_EQ(Dword(kEsnac, u"enable_dns_cache"), 1u);
    // enabled counts where the path ends with it, below a group as well.
    ASSERT_EQ(Import(Section(Tag("enabled_group", Tag("enabled", "1")))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"enabled"), 1u);
}

TEST_F(ImportTags, SettingsOutsideTheSectionAreNotImported) {
    // The antivirus group uses tag names that do count in endpoint_control. Its enabled text is a
    // bad one on purpose: were it checked, the last error would be 87 and not 0.
    const std::string file =
        "<tallowin_configuration>"
        "<antivirus>" +
        Tag("group_tag", "antivirus") + Tag("enabled", "yes") +
        "</antivirus>"
        "<partial_configuration>1</partial_configuration>"
        "<endpoint_controller>" +
        Tag("vdom", "controller") + "</endpoint_controller></tallowin_configuration>";
    const importtest::Outcome outcome = Import(file);
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_FALSE(ValueExists(kEsnac, u"group_tag"));
    EXPECT_FALSE(ValueExists(kEsnac, u"enabled"));
    // endpoint_controller holds endpoint_control in its name, so its members are taken for
    // settings, but no section ends there: they are dropped with the file, not written by the
    // section of the next file.
    EXPECT_FALSE(ValueExists(kEsnac, u"vdom"));
    EXPECT_TRUE(kv::SectionList().empty());
    // This import has a section that really ends, the moment at which gathered records are
    // written. A vdom record kept from the first file would show up now with the text
    // "controller".
    ASSERT_EQ(Import(Section(Tag("group_tag", "next"))).result, 0);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"next");
    EXPECT_FALSE(ValueExists(kEsnac, u"vdom"));
}

// ---- the optional values ----

TEST_F(ImportTags, OptionalValuesAreRemovedUnlessTheSectionSetsThem) {
    struct Case {
        const char* label;
        std::string content;
        bool confirmMigration;
        bool dnsCache;
    };
    // Only the presence of the element decides, not its text: confirm_migration with "0" keeps its
    // value just as one with "1" does.
    const Case kCases[] = {
        {"neither", Tag("group_tag", "g"), false, false},
        {"dns cache only", Tag("enable_dns_cache", "1"), false, true},
        {"migration only", Tag("confirm_migration", "0"), true, false},
        {"both", Tag("confirm_migration", "1") + Tag("enable_dns_cache", "0"), true, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Seeded again in each round, because the round before may have removed or overwritten
        // these values. keep_me is never named in a section and must stay at 7, which shows that
        // the removal is limited to the optional values.
        importtest::SetDword(kEsnac, u"confirm_migration", 7);
        importtest::SetDword(kEsnac, u"enable_dns_cache", 7);
        importtest::SetDword(kEsnac, u"keep_me", 7);
        ASSERT_EQ(Import(Section(c.content)).result, 0);
        EXPECT_EQ(ValueExists(kEsnac, u"confirm_migration"), c.confirmMigration);
        EXPECT_EQ(ValueExists(kEsnac, u"enable_dns_cache"), c.dnsCache);
        EXPECT_EQ(Dword(kEsnac, u"keep_me"), 7u);
    }
}

}  // namespace
