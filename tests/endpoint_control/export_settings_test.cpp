// The settings part of an exported endpoint_control section, written into an open element of a
// writer and read back from it.
#include <tinyxml.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/export_settings.h"
#include "endpoint_control/export_test_support.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "regtree/xml_writer.h"
#include "session/call_session.h"

namespace {

using namespace exporttest;
using kvtest::U16;
using kvtest::U8;

// A value to store in KV_ESNAC before the export: a string when text is set, else a DWORD.
struct Stored {
    const char16_t* name;
    // Rows with text carry 0 here as filler, since Store reads number only when text is null.
    uint32_t number;
    const char16_t* text = nullptr;
};

// Creates the key even for an empty list, so a "missing" row tests a missing value inside an
// existing key; without the key the export would write only enabled. Values from an earlier call
// stay in place, so the loops below delete the tree before calling this again.
void Store(const std::vector<Stored>& values) {
    CreateKey(kEsnac);
    for (const Stored& value : values) {
        if (value.text != nullptr)
            SetString(kEsnac, value.name, value.text);
        else
            SetDword(kEsnac, value.name, value.number);
    }
}

// The result is ignored because the key may not exist yet, as in the first round of a loop.
void DeleteTree(const char16_t* path) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path);
}

// Runs the export against registry values set up by each test. The installer flag and the password
// live in the session, outside the fixture, so both are reset before and after every test to keep
// one test's settings out of the next.
class SettingsExport : public kvtest::StoreTest {
protected:
    void SetUp() override {
        kv::Session().installerExport = 0;
        kv::Session().WipePassword();
    }
    void TearDown() override {
        kv::Session().installerExport = 0;
        kv::Session().WipePassword();
    }

    // Runs the export into a fresh open endpoint_control element and returns that element.
    const TiXmlElement* Export() {
        // Each call replaces the writer, so elements returned by an earlier Export must not be
        // used afterwards. The password is handed over at construction, which is why a test has to
        // fill it before calling Export.
        writer = std::make_unique<kv::CXmlWriter>(kv::Session().PasswordText());
        writer->OpenElement(u"endpoint_control");
        kv::ExportEndpointSettings(*writer);
        // The section is left open, so Top is still endpoint_control as long as the export closes
        // each element it opens itself.
        return writer->Top();
    }

    // Serialises the element with everything below it, so a search for a secret also covers
    // attributes, comments and elements that the test does not look at by name.
    static std::string Print(const TiXmlElement* element) {
        TiXmlPrinter printer;
        element->Accept(&printer);
        return printer.Str();
    }

    // Kept as a member because the element returned by Export belongs to its document; some tests
    // also read the section again through Top.
    std::unique_ptr<kv::CXmlWriter> writer;
};

// KV_ESNAC is not created here. The enabled element still appears because its value comes from
// component 10, and only a stored 1 counts as on: 2 gives "0".
TEST_F(SettingsExport, WithoutTheEndpointControlKeyOnlyEnabledIsWritten) {
    struct Case {
        const char* label;
        std::optional<uint32_t> enabled;  // component 10 installed with this enabled value
        const char* expected;
    };
    const Case cases[] = {
        {"enabled 1", 1u, "1"},
        {"enabled 0", 0u, "0"},
        {"enabled 2 is not on", 2u, "0"},
        {"component missing", std::nullopt, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Component 10 would otherwise survive from the row before, and "component missing" would
        // really test enabled 2.
        DeleteTree(u"software\\Quillmar\\Tallowin\\components");
        // Tests whether the optional holds a value, not whether that value is non-zero, so the row
        // with 0 still installs the component.
        if (c.enabled)
            SetComponent(10, 1, *c.enabled);
        const TiXmlElement* section = Export();
        EXPECT_EQ(ChildNames(section), std::vector<std::string>{"enabled"});
        EXPECT_EQ(Text(Find(section, "enabled")), c.expected);
    }
}

TEST_F(SettingsExport, AnEmptyKeyGivesTheAlwaysWrittenElementsInOrderWithTheirDefaults) {
    CreateKey(kEsnac);
    const TiXmlElement* section = Export();
    // Elements that depend on a stored value, such as enable_enforcement or vpn_expiration_time,
    // are absent because the key is empty. The comment written before socket_connect_timeouts does
    // not show up either, since ChildNames collects elements only.
    const std::vector<std::string> order = {"enabled",
                                            "socket_connect_timeouts",
                                            "disable_unregister",
                                            "invalid_cert_action",
                                            "disable_plr_switch",
                                            "show_bubble_notifications",
                                            "enable_dns_cache",
                                            "avatar_enabled",
                                            "send_software_inventory",
                                            "enable_dem",
                                            "skyhold",
                                            "ui",
                                            "onnet_addresses",
                                            "onnet_mac_addresses",
                                            "alerts",
                                            "local_subnets_only",
                                            "notification_server"};
    EXPECT_EQ(ChildNames(section), order);

    const std::pair<const char*, const char*> defaults[] = {
        {"socket_connect_timeouts", "1:15"},
        {"disable_unregister", "0"},
        {"invalid_cert_action", "warn"},
        {"disable_plr_switch", "0"},
        {"show_bubble_notifications", "1"},
        {"enable_dns_cache", "0"},
        {"avatar_enabled", "1"},
        {"send_software_inventory", "0"},
        {"enable_dem", "0"},
        {"local_subnets_only", "0"},
        {"alerts/notify_server", "1"},
        {"alerts/alert_threshold", "1"},
    };
    // Text gives "" for a missing element, and no row expects "", so an absent element fails here
    // as well.
    for (const auto& [path, text] : defaults)
        EXPECT_EQ(Text(Find(section, path)), text) << path;

    // ChildElements is also empty for a null parent; it is the check of the names above that shows
    // both elements exist.
    EXPECT_TRUE(ChildElements(Find(section, "skyhold")).empty());
    EXPECT_TRUE(ChildElements(Find(section, "notification_server")).empty());
    // An empty list is written as one address element without text, not as an element without
    // children.
    EXPECT_EQ(Addresses(Find(section, "onnet_addresses")), std::vector<std::string>{""});
    EXPECT_EQ(Addresses(Find(section, "onnet_mac_addresses")), std::vector<std::string>{""});
}

TEST_F(SettingsExport, TheTimeoutCommentStandsJustBeforeItsElement) {
    CreateKey(kEsnac);
    const TiXmlElement* timeouts = Find(Export(), "socket_connect_timeouts");
    ASSERT_NE(timeouts, nullptr);
    // PreviousSibling without a name returns a node of any kind, so it finds the comment that the
    // element readers skip. Each ASSERT stops the test before a null pointer would be used.
    const TiXmlNode* before = timeouts->PreviousSibling();
    ASSERT_NE(before, nullptr);
    ASSERT_NE(before->ToComment(), nullptr);
    EXPECT_STREQ(before->Value(),
                 "Format: <probe_timeout:keep_alive_timeout> in seconds. Default: <1:15>. Note: "
                 "changing connect timeouts might affect performance.");
}

TEST_F(SettingsExport, StoredValuesAndTheirDefaults) {
    struct Case {
        const char* label;
        std::vector<Stored> stored;
        const char* path;
        const char* expected;  // null: no element
    };
    // The rows fix how each number is read. 0xFFFFFFFF prints as -1 in the timeouts but as
    // 4294967295 in send_software_inventory, so one is signed and the other unsigned.
    // disable_balloon is inverted: 5 gives "0", while 0 or no value gives "1". enable_enforcement
    // is "1" only for exactly 1, yet 0 and 2 still produce an element. An unknown certificate
    // action such as 7 falls back to "warn".
    const Case cases[] = {
        {"keep-alive alone", {{u"connect_timeout_ka", 30}}, "socket_connect_timeouts", "1:30"},
        {"both timeouts",
         {{u"connect_timeout_probe", 10}, {u"connect_timeout_ka", 30}},
         "socket_connect_timeouts",
         "10:30"},
        {"timeouts are signed",
         {{u"connect_timeout_probe", 0xFFFFFFFFu}},
         "socket_connect_timeouts",
         "-1:15"},
        {"cert action 0", {{u"invalid_mgs_cert_action", 0}}, "invalid_cert_action", "warn"},
        {"cert action 1", {{u"invalid_mgs_cert_action", 1}}, "invalid_cert_action", "allow"},
        {"cert action 2", {{u"invalid_mgs_cert_action", 2}}, "invalid_cert_action", "deny"},
        {"cert action 7", {{u"invalid_mgs_cert_action", 7}}, "invalid_cert_action", "warn"},
        {"cert action missing", {}, "invalid_cert_action", "warn"},
        {"balloon missing", {}, "show_bubble_notifications", "1"},
        {"balloon 5", {{u"disable_balloon", 5}}, "show_bubble_notifications", "0"},
        {"balloon 0", {{u"disable_balloon", 0}}, "show_bubble_notifications", "1"},
        {"enforcement missing", {}, "enable_enforcement", nullptr},
        {"enforcement 1", {{u"enable_enforcement", 1}}, "enable_enforcement", "1"},
        {"enforcement 2", {{u"enable_enforcement", 2}}, "enable_enforcement", "0"},
        {"enforcement 0", {{u"enable_enforcement", 0}}, "enable_enforcement", "0"},
        {"silent registration missing", {}, "silent_registration", nullptr},
        {"silent registration 3", {{u"silent_registration", 3}}, "silent_registration", "3"},
        {"logoff notice missing", {}, "notify_plr_on_logoff", nullptr},
        {"logoff notice 0", {{u"notify_plr_on_logoff", 0}}, "notify_plr_on_logoff", "0"},
        {"avatar missing", {}, "avatar_enabled", "1"},
        {"avatar 0", {{u"avatar_enabled", 0}}, "avatar_enabled", "0"},
        {"dns cache missing", {}, "enable_dns_cache", "0"},
        {"dns cache 1", {{u"enable_dns_cache", 1}}, "enable_dns_cache", "1"},
        {"unregister 4", {{u"disable_unregister", 4}}, "disable_unregister", "4"},
        {"gateway switch 1", {{u"disable_plr_switch", 1}}, "disable_plr_switch", "1"},
        {"inventory 4294967295",
         {{u"send_software_inventory", 0xFFFFFFFFu}},
         "send_software_inventory",
         "4294967295"},
        {"vpn expiration missing", {}, "vpn_expiration_time", nullptr},
        {"vpn expiration",
         {{u"vpn_expiration_time", 0, u"2031-12-31"}},
         "vpn_expiration_time",
         "2031-12-31"},
        {"notify server 0", {{u"notify_server", 0}}, "alerts/notify_server", "0"},
        {"alert threshold 5", {{u"alert_threshold", 5}}, "alerts/alert_threshold", "5"},
        {"local subnets only ignores the registry",
         {{u"local_subnets_only", 1}},
         "local_subnets_only",
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Store does not remove old values; without this, "cert action missing" would still see
        // the 7 of the row before it.
        DeleteTree(kEsnac);
        Store(c.stored);
        const TiXmlElement* element = Find(Export(), c.path);
        // Absence is checked on the pointer because Text returns "" both for a missing element and
        // for an empty one.
        if (c.expected == nullptr) {
            EXPECT_EQ(element, nullptr);
        } else {
            // A failure here leaves the whole test, so the remaining rows are not run.
            ASSERT_NE(element, nullptr);
            EXPECT_EQ(Text(element), c.expected);
        }
    }
}

TEST_F(SettingsExport, DemSwitchComesFromTheUtilityLibrary) {
    // The switch itself is stored under KV_DEM, but KV_ESNAC must exist too, or the export stops
    // after enabled.
    CreateKey(kEsnac);
    SetDword(u"software\\Quillmar\\Tallowin\\KV_DEM", u"enabled", 1);
    EXPECT_EQ(Text(Find(Export(), "enable_dem")), "1");
}

TEST_F(SettingsExport, DisplayElementsFollowInstalledFeaturesAndHiddenValues) {
    const std::vector<std::string> order = {
        "display_antivirus", "display_webfilter",          "display_firewall",
        "display_vpn",       "display_vulnerability_scan", "display_sandbox",
        "display_ztna",      "display_compliance"};
    // Component 11 is not in this list although it also turns display_vpn on; a row below covers
    // it by itself.
    const std::vector<uint32_t> everything = {1, 4, 3, 2, 12, 16, 25, 10};
    struct Case {
        const char* label;
        std::vector<uint32_t> installed;
        std::vector<Stored> hidden;
        std::vector<std::string> expected;  // in the order above
    };
    // A tab shows "1" when its component is installed and its hidden value is missing or 0. In the
    // third row all are installed, av is hidden by 1 and fw by 2, while compliance holds 0, which
    // gives 0,1,0,1,1,1,1,1. A hidden value of 0 does not help a component that is not installed:
    // wf stays "0" in the row for component 11.
    const Case cases[] = {
        {"nothing installed, nothing hidden",
         {},
         {{u"av_tab_hidden", 0}, {u"sandbox_tab_hidden", 0}},
         {"0", "0", "0", "0", "0", "0", "0", "0"}},
        {"everything installed, no values",
         everything,
         {},
         {"1", "1", "1", "1", "1", "1", "1", "1"}},
        {"any non-zero value hides",
         everything,
         {{u"av_tab_hidden", 1}, {u"fw_tab_hidden", 2}, {u"compliance_tab_hidden", 0}},
         {"0", "1", "0", "1", "1", "1", "1", "1"}},
        {"sandbox not installed",
         {1, 4, 3, 2, 12, 25, 10},
         {{u"sandbox_tab_hidden", 0}},
         {"1", "1", "1", "1", "1", "0", "1", "1"}},
        {"vpn through component 11",
         {11},
         {{u"vpn_tab_hidden", 0}, {u"wf_tab_hidden", 0}},
         {"0", "0", "0", "1", "0", "0", "0", "0"}},
        {"vpn through component 2, hidden",
         {2},
         {{u"vpn_tab_hidden", 1}},
         {"0", "0", "0", "0", "0", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteTree(kEsnac);
        // Both trees feed the result. If the components stayed, 16 would still be installed from
        // the earlier rows and "sandbox not installed" would expect the wrong text.
        DeleteTree(u"software\\Quillmar\\Tallowin\\components");
        for (uint32_t id : c.installed)
            SetComponent(id, 1, 1);
        // Also needed for the rows without hidden values, because it creates the key without which
        // no ui element is written.
        Store(c.hidden);
        const TiXmlElement* ui = Find(Export(), "ui");
        // Tabs that are off are written as "0" and not left out, so all eight names are expected
        // in every row. The texts are compared by position below, which makes sense only once the
        // names match.
        ASSERT_EQ(ChildNames(ui), order);
        std::vector<std::string> texts;
        for (const TiXmlElement* child : ChildElements(ui))
            texts.push_back(Text(child));
        EXPECT_EQ(texts, c.expected);
    }
}

TEST_F(SettingsExport, OnnetAddressesRunFromSubnet0ToTheFirstGap) {
    struct Case {
        const char* label;
        std::vector<Stored> stored;
        std::vector<std::string> expected;
    };
    // Reading starts at SUBNET0 and ends at the first missing number. SUBNET1 alone is therefore
    // never reached and gives the single empty address of an empty list, and SUBNET2 is lost when
    // SUBNET1 is missing.
    const Case cases[] = {
        {"SUBNET0 and SUBNET1",
         {{u"SUBNET0", 0, u"10.0.0.0/8"}, {u"SUBNET1", 0, u"192.168.1.0/24"}},
         {"10.0.0.0/8", "192.168.1.0/24"}},
        {"SUBNET1 alone", {{u"SUBNET1", 0, u"192.168.1.0/24"}}, {""}},
        {"none", {}, {""}},
        {"a gap ends the list",
         {{u"SUBNET0", 0, u"10.0.0.0/8"}, {u"SUBNET2", 0, u"172.16.0.0/12"}},
         {"10.0.0.0/8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A SUBNET0 left over from the first row would make SUBNET1 alone look like a full list.
        DeleteTree(kEsnac);
        Store(c.stored);
        EXPECT_EQ(Addresses(Find(Export(), "onnet_addresses")), c.expected);
    }
}

TEST_F(SettingsExport, MacAddressesAreTheNonEmptyPiecesOfTheListText) {
    struct Case {
        const char* label;
        std::vector<Stored> stored;
        std::vector<std::string> expected;
    };
    // "aa;;bb;" splits into aa, an empty piece, bb and another empty piece, and only aa and bb are
    // written. A text of nothing but separators gives no address at all, whereas a missing value
    // gives one empty address.
    const Case cases[] = {
        {"empty pieces dropped", {{u"onnet_mac_addresses", 0, u"aa;;bb;"}}, {"aa", "bb"}},
        {"only separators", {{u"onnet_mac_addresses", 0, u";;"}}, {}},
        {"one address", {{u"onnet_mac_addresses", 0, u"00-11-22-33-44-55"}}, {"00-11-22-33-44-55"}},
        {"missing", {}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteTree(kEsnac);
        Store(c.stored);
        EXPECT_EQ(Addresses(Find(Export(), "onnet_mac_addresses")), c.expected);
    }
}

// Adds cloud and ping server values to the store, two of them secrets, so that the same data can
// be exported with and without a password.
class SecretExport : public SettingsExport {
protected:
    void SetUp() override {
        // The base set-up wipes the password, so a test that wants secrets exported has to fill
        // one in itself.
        SettingsExport::SetUp();
        CreateKey(kEsnac);
        kv::WriteCloudClientValue(u"server", u"cloud.example");
        kv::WriteCloudClientValue(u"invitation_code", u"INV-42");
        kv::WriteCloudClientValue(u"client_token", kToken);
        SetString(kEsnac, u"SecondaryPingServer", u"ping.example");
        // Stored protected, as the import stores it.
        kv::CRegistry esnac(true, false);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // stored password.
        ASSERT_TRUE(esnac.Open(kEsnac));
        ASSERT_TRUE(esnac.SetString(u"secondary_password", kSecondaryPassword, 1));
    }

    // Both secrets are searched for in the printed section, so neither may occur as part of
    // another exported value.
    static constexpr const char16_t* kToken = u"tok-5e3c1d";
    static constexpr const char16_t* kSecondaryPassword = u"reg-pa55";
};

TEST_F(SecretExport, WithAPasswordSecretsAreWrittenProtectedAndDecodeBack) {
    // Must come before Export, which passes the session's password to the writer.
    kv::Session().FillPassword(u"export password");
    const TiXmlElement* section = Export();

    // The token is stored as client_token but exported as cloud_token; likewise secondary_password
    // becomes registration_password below.
    EXPECT_EQ(ChildNames(Find(section, "skyhold")),
              (std::vector<std::string>{"server", "invitation_code", "cloud_token"}));
    EXPECT_EQ(Text(Find(section, "skyhold/server")), "cloud.example");
    EXPECT_EQ(Text(Find(section, "skyhold/invitation_code")), "INV-42");
    const std::string token = Text(Find(section, "skyhold/cloud_token"));
    // rfind with position 0 can match only at the start, so this is a prefix test; any other text
    // gives npos.
    EXPECT_EQ(token.rfind("EncX ", 0), 0u) << token;
    // Decoding uses the session's password again, which therefore has to outlive the export.
    EXPECT_EQ(kv::DecodeProtectedText(U16(token), kv::Session().PasswordText()), kToken);

    EXPECT_EQ(ChildNames(Find(section, "notification_server")),
              (std::vector<std::string>{"address", "registration_password"}));
    EXPECT_EQ(Text(Find(section, "notification_server/address")), "ping.example");
    const TiXmlElement* password = Find(section, "notification_server/registration_password");
    // TinyXML keeps a CDATA section as a text node with a flag, so Text reads it like ordinary
    // text and only this check tells them apart.
    EXPECT_TRUE(IsCdata(password));
    EXPECT_EQ(Text(password).rfind("EncX ", 0), 0u);
    EXPECT_EQ(kv::DecodeProtectedText(U16(Text(password)), kv::Session().PasswordText()),
              kSecondaryPassword);

    // Decoding shows that the right elements hold the secrets; searching the whole print shows
    // that the plain text is not repeated elsewhere in the section.
    const std::string printed = Print(section);
    EXPECT_EQ(printed.find(U8(kToken)), std::string::npos);
    EXPECT_EQ(printed.find(U8(kSecondaryPassword)), std::string::npos);
}

// Without a password the secret elements are dropped altogether, neither written in plain text nor
// left empty, while the server, code and address beside them are still exported.
TEST_F(SecretExport, WithoutAPasswordSecretsAreLeftOut) {
    const TiXmlElement* section = Export();
    EXPECT_EQ(ChildNames(Find(section, "skyhold")),
              (std::vector<std::string>{"server", "invitation_code"}));
    EXPECT_EQ(ChildNames(Find(section, "notification_server")),
              std::vector<std::string>{"address"});
    const std::string printed = Print(section);
    EXPECT_EQ(printed.find(U8(kToken)), std::string::npos);
    EXPECT_EQ(printed.find(U8(kSecondaryPassword)), std::string::npos);
}

TEST_F(SettingsExport, InstallerSubtreesComeFirstAndOnlyInAnInstallerExport) {
    // Creating this key also creates its parent KV_ESNAC, so the export goes on past enabled in
    // both rounds.
    SetString(u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users\\alice", u"role", u"admin");
    for (uint32_t installer : {0u, 1u}) {
        SCOPED_TRACE(installer);
        kv::Session().installerExport = installer;
        std::vector<std::string> names = ChildNames(Export());
        // Only the start of the list matters here. Cutting it to four names leaves the three
        // subtrees and enabled in an installer export.
        names.resize(4);
        if (installer) {
            // mgscert_list and Host_Verification appear although nothing was stored for them.
            EXPECT_EQ(names, (std::vector<std::string>{"auth_users", "mgscert_list",
                                                       "Host_Verification", "enabled"}));
            // The stored value role = admin below the subkey alice becomes one value element: the
            // subkey's name goes into key, the value's name into name and its text into data.
            const TiXmlElement* value = Find(writer->Top(), "auth_users/value");
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value->Attribute("key"), "alice");
            EXPECT_STREQ(value->Attribute("name"), "role");
            EXPECT_STREQ(value->Attribute("data"), "admin");
        } else {
            EXPECT_EQ(names[0], "enabled");
            EXPECT_EQ(Find(writer->Top(), "auth_users"), nullptr);
        }
    }
}

// The list is compared whole, without cutting it: with KV_ESNAC missing, enabled is the last
// element, and the three subtree elements are still written before it.
TEST_F(SettingsExport, InstallerSubtreesAreWrittenWithoutTheEndpointControlKey) {
    kv::Session().installerExport = 1;
    EXPECT_EQ(ChildNames(Export()), (std::vector<std::string>{"auth_users", "mgscert_list",
                                                              "Host_Verification", "enabled"}));
}

}  // namespace
