// A whole configuration file as a management server writes it: every setting of its
// endpoint_control section reaches the registry, and nothing of the other modules does.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"

namespace {

using importtest::Dword;
using importtest::FixturePath;
using importtest::ImportPath;
using importtest::kCloudClient;
using importtest::kEsnac;
using importtest::String;
using importtest::ValueExists;

// Runs whole documents through the importer and reads the registry back, so parsing, gathering and
// writing are checked together. Two tests import the full_section.xml fixture file, and the others
// build their documents as strings and pass them to Import. Values seeded before an import show
// what it replaces, removes or leaves alone. Session state and registry both carry over from one
// import to the next within a test, which the tests of repeated imports depend on.
class ImportSection : public importtest::ImportTest {};

TEST_F(ImportSection, EverySettingOfTheFileReachesTheRegistry) {
    // These three are seeded to show three outcomes. confirm_migration is gone afterwards because
    // the file does not set it, while policy_name and custom_value are no such optional values and
    // must come through unchanged.
    importtest::SetDword(kEsnac, u"confirm_migration", 1);
    importtest::SetString(kEsnac, u"policy_name", u"Earlier Policy");
    importtest::SetDword(kEsnac, u"custom_value", 77);

    // A failed import stops the test here, since otherwise each row of the tables below would add
    // its own misleading mismatch.
    const importtest::Outcome outcome = ImportPath(FixturePath("full_section.xml"));
    ASSERT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, 0u);

    struct Number {
        const char16_t* name;
        uint32_t value;
    };
    // custom_value is the seeded number, not a setting of the file. connect_timeout_probe and
    // connect_timeout_ka come from the two halves of one socket_connect_timeouts text, so 3:20
    // gives 3 and 20. disable_balloon is stored inverted from show_bubble_notifications, so 1 here
    // means that the element's text was not "1".
    const Number kNumbers[] = {
        {u"enabled", 1},
        {u"connect_timeout_probe", 3},
        {u"connect_timeout_ka", 20},
        {u"enable_enforcement", 1},
        {u"disable_unregister", 0},
        {u"invalid_mgs_cert_action", 1},
        {u"disable_plr_switch", 1},
        {u"disable_balloon", 1},
        {u"silent_registration", 1},
        {u"enable_dns_cache", 1},
        {u"notify_plr_on_logoff", 0},
        {u"avatar_enabled", 1},
        {u"send_software_inventory", 1},
        {u"override_invitation_code", 1},
        {u"notify_server", 1},
        {u"alert_threshold", 3},
        {u"cloud_mgs", 1},
        {u"custom_value", 77},
    };
    for (const Number& n : kNumbers)
        EXPECT_EQ(Dword(kEsnac, n.name), n.value) << kvtest::U8(n.name);

    struct Text {
        const char16_t* key;
        const char16_t* name;
        const char16_t* value;
    };
    // Each row names its key because lists and rules land in subkeys, and the cloud settings under
    // a key of their own. policy_name is the seeded text again. MAC addresses are stored in lower
    // case whatever the file uses.
    const Text kTexts[] = {
        {kEsnac, u"group_tag", u"Finance Floor 3"},
        {kEsnac, u"vdom", u"branch"},
        {kEsnac, u"standalone_invitation_code", u"INV-778"},
        {kEsnac, u"vpn_expiration_time", u"2025-12-31"},
        {kEsnac, u"policy_name", u"Earlier Policy"},
        {kEsnac, u"SUBNET0", u"10.0.0.0/8"},
        {kEsnac, u"SUBNET1", u"192.168.0.0/16"},
        {kEsnac, u"onnet_mac_addresses", u"aa-bb-cc-00-11-22"},
        {kCloudClient, u"server", u"cloud.example.net"},
        {kCloudClient, u"invitation_code", u"ABC123"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\Process\\0", u"1", u"notepad.exe*D1"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\Process\\0", u"rule", u"absent"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\File", u"1",
         u"C:\\Program Files\\Agent\\agent.exe*F1"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users", u"admin", u"Administrator"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users\\groups\\finance", u"members",
         u"alice;bob"},
        {u"software\\Quillmar\\Tallowin\\KV_ESNAC\\mgscert_list", u"thumbprint",
         u"9F86D081884C7D65"},
    };
    for (const Text& t : kTexts)
        EXPECT_EQ(String(t.key, t.name), t.value) << kvtest::U8(t.name);
    // The count is a number next to the text values of auth_users, so it cannot stand in the table
    // of texts.
    EXPECT_EQ(Dword(u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users", u"count"), 2u);
    EXPECT_EQ(Dword(importtest::kDem, u"enabled"), 1u);

    // Not set by the file, or not in a plain import.
    EXPECT_FALSE(ValueExists(kEsnac, u"confirm_migration"));
    // This value depends on the session flags for gateway address and installer imports, and a
    // plain import sets neither.
    EXPECT_FALSE(ValueExists(kEsnac, u"local_subnets_only"));
    // The tab values are appended only for gateway imports without an address and for installer
    // imports, so finding one here would mean that a plain import took that path.
    EXPECT_FALSE(ValueExists(kEsnac, u"av_tab_hidden"));
    EXPECT_FALSE(
        importtest::KeyExists(u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Host_Verification"));
    // The gathered records and the element path must be gone once the import returns, or the next
    // import in the same session would start with leftovers.
    EXPECT_TRUE(kv::SectionList().empty());
    EXPECT_FALSE(kv::Session().elementPath.has_value());
}

// The second run meets a registry that is already filled. A list that appended instead of
// rewriting would add a value such as SUBNET2 beside SUBNET0 and SUBNET1, and the count would
// rise.
TEST_F(ImportSection, ImportingTheSameFileAgainLeavesTheSettingsAsTheyWere) {
    ASSERT_EQ(ImportPath(FixturePath("full_section.xml")).result, 0);
    const uint32_t before = importtest::ValueCount(kEsnac);
    ASSERT_EQ(ImportPath(FixturePath("full_section.xml")).result, 0);
    EXPECT_EQ(importtest::ValueCount(kEsnac), before);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"Finance Floor 3");
    EXPECT_EQ(Dword(kEsnac, u"connect_timeout_ka"), 20u);
}

}  // namespace

namespace {

TEST_F(ImportSection, ListTagsReachTheListImportsWithTheCurrentVirtualDomain) {
    importtest::Key(kEsnac, true);  // the gateway list is written into an existing key only
    const std::string content =
        "<vdom>eu-west</vdom>"
        "<plr_list><![CDATA[gw1.example:443;gw2.example]]></plr_list>"
        "<palisars><palisar><serial_number>S1</serial_number><name>G1</name>"
        "<addresses>10.1.1.1</addresses></palisar></palisars>"
        "<management_servers><server><name>EMS</name><addresses>ems.example:8013</addresses>"
        "</server></management_servers>";
    ASSERT_EQ(Import(importtest::Section(content)).result, 0);
    EXPECT_EQ(String(kEsnac, u"RPLR0"), u"gw1.example:443");
    EXPECT_EQ(String(kEsnac, u"RPLR1"), u"gw2.example");
    EXPECT_EQ(String(kEsnac, u"plr_list"), u"S1:G1:_:10.1.1.1:8013:eu-west");
    EXPECT_EQ(String(kEsnac, u"mgs_list"), u"plr_sn0:EMS:_:ems.example:8013:eu-west");
}

TEST_F(ImportSection, ListMembersWhoseGroupNeverEndsDoNotReachTheNextFile) {
    using importtest::Section;
    // Each first file leaves members behind: their group or entry ends outside the section, or
    // under a name that is no group or entry end. The second file's lists hold its own members.
    const std::string kInnerSection = "<tallowin_configuration><endpoint_control>";
    // The inner section closes before the outer group does. While the inner text is read, the path
    // holds both the group name and endpoint_control, so the text is gathered as a member, but the
    // group's end tag then falls outside the section.
    const std::string kInnerEnd = "</endpoint_control></tallowin_configuration>";
    struct Case {
        const char* label;
        std::string first;
        std::string second;
        const char16_t* value;
        std::u16string expected;
    };
    const Case kCases[] = {
        {"subnet whose group lies outside the section",
         "<tallowin_configuration><x><onnet_addresses><address>" + kInnerSection +
             "<a>10.9.9.9</a>" + kInnerEnd + "</address></onnet_addresses></x>" +
             "</tallowin_configuration>",
         Section("<onnet_addresses><address>192.168.0.0/16</address></onnet_addresses>"),
         u"SUBNET0", u"192.168.0.0/16"},
        {"MAC address whose group lies outside the section",
         "<tallowin_configuration><x><onnet_mac_addresses><address>" + kInnerSection +
             "<a>AA-00-00-00-00-99</a>" + kInnerEnd + "</address></onnet_mac_addresses></x>" +
             "</tallowin_configuration>",
         Section("<onnet_mac_addresses><address>AA-BB-CC-00-11-22</address>"
                 "</onnet_mac_addresses>"),
         u"onnet_mac_addresses", u"aa-bb-cc-00-11-22"},
        {"serial of an entry that never ends",
         Section("<palisars><palisar_old><serial_number>X</serial_number></palisar_old>"
                 "</palisars>"),
         Section("<palisars><palisar><name>H</name><addresses>10.1.1.2</addresses></palisar>"
                 "</palisars>"),
         u"plr_list", u"plr_sn0:H:_:10.1.1.2:8013:default"},
        {"entry whose group lies outside the section",
         "<tallowin_configuration><x><palisars><palisar>" + kInnerSection +
             "<server><addresses>10.7.7.7</addresses></server>" + kInnerEnd +
             "</palisar></palisars></x></tallowin_configuration>",
         Section("<management_servers><server><serial_number>M1</serial_number><name>EMS</name>"
                 "<addresses>ems.example</addresses></server></management_servers>"),
         u"mgs_list", u"M1:EMS:_:ems.example:8013:default"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // Session and key are renewed between cases but deliberately not between the two imports
        // of a case, because what passes from the first to the second is the thing tested. The key
        // is made again since the gateway list is written into an existing key only.
        importtest::ResetSession();
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        importtest::Key(kEsnac, true);
        ASSERT_EQ(Import(c.first).result, 0);
        ASSERT_EQ(Import(c.second).result, 0);
        EXPECT_EQ(String(kEsnac, c.value), c.expected);
        EXPECT_FALSE(ValueExists(kEsnac, u"SUBNET1"));
    }
}

}  // namespace
