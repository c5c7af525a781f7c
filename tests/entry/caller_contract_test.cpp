// What the public header promises a caller beyond the main paths: null and empty arguments,
// the last error around each call, an export without the endpoint-control component, and a
// protected text imported without its password.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"
#include "kvconfigd.h"
#include "support/session_password.h"

namespace {

using importtest::ImportTest;
using kvtest::U16;

// Set before each call; reading it back afterwards shows that the call restored the caller's last
// error.
constexpr uint32_t kCallersError = 1234;

class CallerContract : public ImportTest {
protected:
    std::u16string Target(const std::string& name) const { return U16(store.Dir().File(name)); }
};

TEST_F(CallerContract, NullAndEmptyArgumentsAreSafe) {
    const std::u16string list = Target("plr.xml");
    const std::u16string installer = Target("installer.xml");
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas cannot capture anything and receive both target
        // paths as arguments.
        int32_t (*call)(const std::u16string& list, const std::u16string& installer);
        int32_t result;
        bool keepsLastError;  // the header promises the caller's value back
    };
    // A null path fails with -1 for the exports and 2 for the imports, the same 2 as for an empty
    // path. A null list still writes the gateway document, and a null operation counts as an
    // unknown one, with result 0.
    const Case cases[] = {
        {"ExportToXml, null path",
         [](const std::u16string&, const std::u16string&) {
             return ExportToXml(nullptr, nullptr, nullptr);
         },
         -1, false},
        {"ImportFromXml, null path",
         [](const std::u16string&, const std::u16string&) {
             return ImportFromXml(nullptr, nullptr, nullptr, nullptr);
         },
         2, true},
        {"ImportFromXml, empty path and password",
         [](const std::u16string&, const std::u16string&) {
             return ImportFromXml(u"", nullptr, u"", nullptr);
         },
         2, true},
        {"ExportPLRList, null path",
         [](const std::u16string&, const std::u16string&) {
             return ExportPLRList(nullptr, nullptr);
         },
         -1, false},
        {"ExportPLRList, null list",
         [](const std::u16string& list, const std::u16string&) {
             return ExportPLRList(list.c_str(), nullptr);
         },
         0, false},
        {"AdvancedOp, null operation",
         [](const std::u16string&, const std::u16string& installer) {
             return AdvancedOp(installer.c_str(), nullptr, nullptr, nullptr);
         },
         0, true},
        {"AdvancedOp, import word with null text",
         [](const std::u16string&, const std::u16string&) {
             return AdvancedOp(nullptr, u"import_plr_list", nullptr, nullptr);
         },
         2, true},
        {"AdvancedOp, save_credentials with null text",
         [](const std::u16string&, const std::u16string&) {
             return AdvancedOp(nullptr, u"save_credentials", nullptr, nullptr);
         },
         0, true},
        {"AdvancedOp, export-install with null number and password",
         [](const std::u16string&, const std::u16string& installer) {
             return AdvancedOp(installer.c_str(), u"export-install", nullptr, nullptr);
         },
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        KvSetLastError(kCallersError);
        EXPECT_EQ(c.call(list, installer), c.result);
        // For the other rows the last error after the call is left open, not expected to change.
        if (c.keepsLastError) {
            EXPECT_EQ(KvGetLastError(), kCallersError);
        }
        EXPECT_TRUE(kvtest::SessionPasswordIsWiped());
        EXPECT_EQ(kv::Session().LogHandle, nullptr);
    }
    // The null operation wrote nothing; export-install wrote its file.
    EXPECT_NE(kvtest::ReadFileBytes(store.Dir().File("installer.xml")).find("<endpoint_control"),
              std::string::npos);
    // This depends on the row order: "export-install" has to be the last AdvancedOp row, because
    // each operation assigns the flag anew and a later "save_credentials" would set it back to 0.
    EXPECT_EQ(kv::Session().installerExport, 1u);
}

TEST_F(CallerContract, WithoutTheComponentAnExportLeavesEveryFileAlone) {
    // Marks component 10, endpoint control, as not installed. The key path itself has no part in
    // this: the exports go by the installed value.
    importtest::SetDword(std::u16string(importtest::kProduct) + u"\\components\\10", u"installed",
                         0);
    const std::string existing = store.Dir().File("existing.xml");
    const std::string bytes = "<tallowin_configuration>\n  <antivirus/>\n</tallowin_configuration>";
    kvtest::WriteFileBytes(existing, bytes);
    struct Case {
        const char* label;
        std::u16string path;
        const char16_t* word;  // null: ExportToXml itself
    };
    // Covers both ways into the export, and a path that exists, one that does not and an empty
    // one. The result is 0 in each case, so success does not mean that a file was written.
    const Case cases[] = {
        {"ExportToXml, existing file", U16(existing), nullptr},
        {"export-install, existing file", U16(existing), u"export-install"},
        {"ExportToXml, missing file", Target("missing.xml"), nullptr},
        {"ExportToXml, empty path", u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const int32_t result = c.word == nullptr ? ExportToXml(c.path.c_str(), nullptr, u"pw")
                                                 : AdvancedOp(c.path.c_str(), c.word, u"0", u"pw");
        EXPECT_EQ(result, 0);
    }
    // Compares bytes, not parsed content, so that even rewriting the file with the same elements
    // but other white space would fail.
    EXPECT_EQ(kvtest::ReadFileBytes(existing), bytes);
    EXPECT_FALSE(std::filesystem::exists(store.Dir().File("missing.xml")));
    // The export must not create the component's registry key as a side effect either.
    EXPECT_FALSE(importtest::KeyExists(u"software\\Quillmar\\Tallowin\\KV_ESNAC"));
}

// A protected text that cannot be decrypted is neither dropped nor reported. The import returns 0
// and the value keeps its "EncX " prefix, whichever password was given.
TEST_F(CallerContract, AProtectedTextThatDoesNotDecodeIsStoredAsItStands) {
    const std::string token = "EncX 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDD";
    const std::string xml =
        importtest::Section(importtest::Tag("skyhold", importtest::Tag("cloud_token", token)));
    // The cast gives the list a single element type; a bare nullptr next to the string literals
    // would not compile.
    for (const char16_t* password : {static_cast<const char16_t*>(nullptr), u"", u"wrong"}) {
        // The null password gets a label of its own, so that U8 is not called with a null pointer.
        SCOPED_TRACE(password == nullptr ? "null password" : kvtest::U8(password));
        const importtest::Outcome outcome = Import(xml, password);
        EXPECT_EQ(outcome.result, 0);
        // Zero, so the text does not count as an invalid setting, which would show up here as 87.
        EXPECT_EQ(outcome.lastError, 0u);
        // The element cloud_token is stored under the value name client_token, and the whole token
        // must come back unchanged.
        EXPECT_EQ(importtest::String(importtest::kCloudClient, u"client_token"), U16(token));
    }
}

}  // namespace
