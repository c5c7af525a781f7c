// Round trips through the exported calls: a file imported and exported again gives back what it
// held, and the registry exported and imported again gives back its values.
#include <tinyxml.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/export_test_support.h"
#include "endpoint_control/pending_values.h"
#include "kvconfigd.h"
#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace {

using namespace exporttest;
using kvtest::ReadFileBytes;
using kvtest::U16;
using kvtest::U8;
using kvtest::WriteFileBytes;

// The fixture carries a mark in place of its cloud token, so tests go through FullSectionFile,
// which puts a protected token there, instead of importing this path directly.
const std::string kFullSection = std::string(KV_TEST_FIXTURES) + "/export/full_section.xml";
const char16_t kPassword[] = u"round trip password";
const char16_t kToken[] = u"cloud-token-7d41";

// The session and the two lists outlive a single exported call. A flag, counter or rule left by
// one test would otherwise change what the next import or export does, so SetUp and TearDown both
// run this.
void ResetSession() {
    kv::CallSession& s = kv::Session();
    s.installerExport = 0;
    s.gatewayImport = 0;
    s.gatewayIpImport = 0;
    s.installerImport = 0;
    s.newerFile = 0;
    s.invalidValue = 0;
    s.visibilityMask = 0;
    s.processCounter = 0;
    s.signatureCounter = 0;
    s.fileCounter = 0;
    s.registryCounter = 0;
    s.WipePassword();
    // The section and rule lists are reached through their own functions, outside the session
    // object, and have to be cleared separately.
    kv::SectionList().clear();
    kv::RuleList().clear();
}

// Serialises the node with everything below it, so that comparing two results covers element
// names, attributes, texts and their order at once. The node must not be null.
std::string Print(const TiXmlNode* node) {
    TiXmlPrinter printer;
    node->Accept(&printer);
    return printer.Str();
}

class RoundTrip : public kvtest::StoreTest {
protected:
    void SetUp() override {
        ResetSession();
        // The second argument marks a component as installed. The export tests show that a
        // component switched off there still gives result 0, so a missing one would not show up in
        // the return value.
        for (uint32_t id : {1u, 2u, 3u, 4u, 10u, 12u, 16u, 25u})
            SetComponent(id, 1, 1);
    }
    void TearDown() override { ResetSession(); }

    std::string File(const std::string& name) const { return store.Dir().File(name); }

    // The fixture with its cloud token protected under kPassword.
    std::string FullSectionFile() {
        std::u16string token;
        // The token is protected at run time, under the same password that the tests later hand to
        // the import.
        EXPECT_TRUE(kv::ProtectElementText(kToken, kPassword, token));
        std::string text = ReadFileBytes(kFullSection);
        const std::string mark = "@CLOUD_TOKEN@";
        // Swaps the 13 characters of the mark for the protected text. The fixture must contain the
        // mark: without it find gives npos and replace throws std::out_of_range.
        text.replace(text.find(mark), mark.size(), U8(token));
        const std::string path = File("in.xml");
        WriteFileBytes(path, text);
        return path;
    }

    // Exports into a caller file that holds an empty root; returns the new section.
    const TiXmlElement* ExportSection(TiXmlDocument& doc) {
        const std::string path = File("out.xml");
        // Rewriting out.xml with an empty root before each export means the document holds just
        // one section, even when a test exports twice. The root also makes the section its child,
        // which is where Find looks for it below.
        WriteFileBytes(path, "<tallowin_configuration></tallowin_configuration>\n");
        // These are EXPECT checks because gtest's ASSERT macros need a function that returns void.
        // The returned element belongs to doc, so the caller keeps doc alive while using it.
        EXPECT_EQ(ExportToXml(U16(path).c_str(), nullptr, kPassword), 0);
        EXPECT_TRUE(doc.LoadFile(path)) << doc.ErrorDesc();
        return Find(doc.RootElement(), "endpoint_control");
    }

    // DecodeProtectedText is given the password from the session slot, so the slot is filled
    // first. It is wiped again before returning, so that no later call finds a password it was not
    // given.
    static std::u16string Decode(const std::string& text) {
        kv::Session().FillPassword(kPassword);
        std::u16string plain = kv::DecodeProtectedText(U16(text), kv::Session().PasswordText());
        kv::Session().WipePassword();
        return plain;
    }
};

TEST_F(RoundTrip, ImportedSettingsComeBackElementByElement) {
    const std::string in = FullSectionFile();
    // The import needs the password that FullSectionFile used, since the token in the file is
    // protected under it.
    ASSERT_EQ(ImportFromXml(U16(in).c_str(), nullptr, kPassword, nullptr), 0);

    TiXmlDocument original, exported;
    ASSERT_TRUE(original.LoadFile(in));
    const TiXmlElement* from = Find(original.RootElement(), "endpoint_control");
    const TiXmlElement* to = ExportSection(exported);
    ASSERT_NE(to, nullptr);

    // Each element must exist in the export before its text is compared, so a dropped setting is
    // reported by its path.
    for (const char* path :
         {"socket_connect_timeouts", "enable_enforcement", "disable_unregister",
          "invalid_cert_action", "disable_plr_switch", "show_bubble_notifications",
          "silent_registration", "enable_dns_cache", "notify_plr_on_logoff", "avatar_enabled",
          "send_software_inventory", "vpn_expiration_time", "enable_dem", "skyhold/server",
          "skyhold/invitation_code", "alerts/notify_server", "alerts/alert_threshold",
          "local_subnets_only"}) {
        ASSERT_NE(Find(to, path), nullptr) << path;
        EXPECT_EQ(Text(Find(to, path)), Text(Find(from, path))) << path;
    }
    for (const char* group : {"onnet_addresses", "onnet_mac_addresses"})
        EXPECT_EQ(Addresses(Find(to, group)), Addresses(Find(from, group))) << group;

    // The token is protected anew (another nonce) and decodes to the same text.
    const std::string token = Text(Find(to, "skyhold/cloud_token"));
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(token.rfind("EncX ", 0), 0u);
    EXPECT_EQ(Decode(token), kToken);

    // The compliance rules come back exactly as the file held them.
    EXPECT_EQ(Print(Find(to, "nac")), Print(Find(from, "nac")));
}

TEST_F(RoundTrip, DisplayElementsComeBackFromAnInstallerImport) {
    const std::string in = FullSectionFile();
    ASSERT_EQ(AdvancedOp(U16(in).c_str(), u"import_installer_config", u"0", kPassword), 0);
    // Both documents stay in scope to the end of the test because from and to point into them.
    TiXmlDocument original, exported;
    ASSERT_TRUE(original.LoadFile(in));
    const TiXmlElement* from = Find(original.RootElement(), "endpoint_control/ui");
    const TiXmlElement* to = Find(ExportSection(exported), "ui");
    ASSERT_NE(to, nullptr);
    EXPECT_EQ(Print(to), Print(from));
}

// One registry value to write, export, delete, import and compare. The data holds the raw bytes as
// stored, including the terminators of string types.
struct Value {
    std::u16string key;  // below KV_ESNAC
    std::u16string name;
    DWORD type;
    std::vector<BYTE> data;
    // When set, the value is written and read through the encrypting string calls and checked as
    // text; its data is then not compared.
    bool protectedString = false;
};

// Copies size() + 1 units, so the terminating null is included: "admin" gives 12 bytes. The length
// comes from size() rather than from the first null, which keeps nulls inside the text.
std::vector<BYTE> Utf16Bytes(const std::u16string& text) {
    const BYTE* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * 2);
}

TEST_F(RoundTrip, TheThreeSubtreesComeBackThroughExportInstall) {
    // Joined piece by piece because a literal with a null inside would be cut there when converted
    // to a string. The result has 9 units; Utf16Bytes adds one more null, giving the double null
    // that ends a REG_MULTI_SZ, 20 bytes in all.
    const std::u16string multi = std::u16string(u"one") + u'\0' + u"zwei" + u'\0';
    // All four bytes are 0xFF, the largest DWORD, which reads as -1 when taken as signed.
    const uint32_t minusOne = 0xFFFFFFFFu;
    // The list mixes value types, nested keys, non-ASCII key and value names and binary data with
    // a zero byte. The key of jörg has no value of its own here, so it comes back only as the
    // parent of groups.
    const std::vector<Value> values = {
        {u"auth_users", u"count", REG_DWORD, {0x02, 0x00, 0x00, 0x00}},
        {u"auth_users\\alice", u"role", REG_SZ, Utf16Bytes(u"admin")},
        {u"auth_users\\jörg\\groups", u"primäre", REG_SZ, Utf16Bytes(u"Entwicklung")},
        {u"auth_users\\alice",
         u"flags",
         REG_DWORD,
         {reinterpret_cast<const BYTE*>(&minusOne), reinterpret_cast<const BYTE*>(&minusOne) + 4}},
        {u"mgscert_list", u"cert0", REG_BINARY, {0x01, 0xAB, 0x00, 0xFF}},
        {u"mgscert_list", u"names", REG_MULTI_SZ, Utf16Bytes(multi)},
        {u"Host_Verification", u"pin", REG_SZ, Utf16Bytes(u"host-secret-77"), true},
    };
    for (const Value& v : values) {
        const std::u16string key = std::u16string(kEsnac) + u"\\" + v.key;
        if (v.protectedString) {
            HKEY handle = reg_createkeyW(HKEY_LOCAL_MACHINE, key.c_str());
            ASSERT_NE(handle, nullptr);
            ASSERT_TRUE(reg_setstring_encW(handle, v.name.c_str(), u"host-secret-77"));
            reg_closekeyW(handle);
        } else {
            SetValue(key, v.name, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        }
    }

    const std::string path = File("installer.xml");
    WriteFileBytes(path, "<tallowin_configuration></tallowin_configuration>\n");
    ASSERT_EQ(AdvancedOp(U16(path).c_str(), u"export-install", u"0", kPassword), 0);
    // The protected string must not stand in the exported file as plain text.
    EXPECT_EQ(ReadFileBytes(path).find("host-secret-77"), std::string::npos);

    // With the three trees deleted, whatever the checks below find must have come from the import.
    for (const char* tree : {"auth_users", "mgscert_list", "Host_Verification"})
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kEsnac) + u"\\" + U16(tree)).c_str());
    ASSERT_EQ(ImportFromXml(U16(path).c_str(), nullptr, kPassword, nullptr), 0);

    for (const Value& v : values) {
        SCOPED_TRACE(U8(v.key + u"\\" + v.name));
        const std::u16string key = std::u16string(kEsnac) + u"\\" + v.key;
        HKEY handle = reg_openkeyW(HKEY_LOCAL_MACHINE, key.c_str());
        ASSERT_NE(handle, nullptr);
        if (v.protectedString) {
            // The imported string must be stored encrypted again, not merely be readable.
            // reg_getstringW hands over a buffer that is released with reg_free.
            EXPECT_TRUE(reg_is_encrypted_valueW(handle, v.name.c_str()));
            WCHAR* text = nullptr;
            ASSERT_TRUE(reg_getstringW(handle, v.name.c_str(), &text, 0));
            EXPECT_EQ(std::u16string(text), u"host-secret-77");
            reg_free(text);
        } else {
            DWORD type = 0;
            DWORD bytes = 0;
            // The first query passes no buffer and only learns the size; the second fills a vector
            // of that size. Comparing whole vectors also catches a lost or added terminator.
            ASSERT_EQ(RegQueryValueExW(handle, v.name.c_str(), nullptr, &type, nullptr, &bytes),
                      ERROR_SUCCESS);
            std::vector<BYTE> data(bytes);
            ASSERT_EQ(RegQueryValueExW(handle, v.name.c_str(), nullptr, &type, data.data(), &bytes),
                      ERROR_SUCCESS);
            EXPECT_EQ(type, v.type);
            EXPECT_EQ(data, v.data);
        }
        reg_closekeyW(handle);
    }
}

TEST_F(RoundTrip, ComplianceRulesComeBackIntoTheRegistry) {
    // From the file into the registry, out again, into a fresh registry, out again: the two
    // exports agree, and so do the two registries' rule counts.
    const std::string in = FullSectionFile();
    ASSERT_EQ(ImportFromXml(U16(in).c_str(), nullptr, kPassword, nullptr), 0);
    TiXmlDocument first;
    const std::string firstNac = Print(Find(ExportSection(first), "nac"));

    // ExportSection overwrites out.xml, so the first export is copied aside to serve as the input
    // of the second round.
    const std::string again = File("again.xml");
    WriteFileBytes(again, ReadFileBytes(File("out.xml")));
    // Deleting the Sig key and clearing the session's lists removes the rules left by the first
    // import, so that the second export depends on again.xml.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, (std::u16string(kEsnac) + u"\\Sig").c_str());
    ResetSession();
    ASSERT_EQ(ImportFromXml(U16(again).c_str(), nullptr, kPassword, nullptr), 0);
    TiXmlDocument second;
    EXPECT_EQ(Print(Find(ExportSection(second), "nac")), firstNac);
}

}  // namespace
