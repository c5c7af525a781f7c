// The commands that call the library: their result lines and exit statuses (0, 1, 2 and 3),
// the password's way from its file or variable to the library, the library's process-wide
// state carried from one batch line to the next, and the change notice of an import received
// by a listener beside it.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const char kRoot[] = "<?xml version=\"1.0\" ?>\n<tallowin_configuration>";
const char kEnd[] = "</tallowin_configuration>\n";

std::string Config(const std::string& section) {
    return std::string(kRoot) + "<endpoint_control>" + section + "</endpoint_control>" + kEnd;
}

class LibraryCallsTest : public StoreTest {
protected:
    void SetUp() override {
        // The endpoint-control component, without which exports and the enabled setting do
        // nothing.
        SetValue(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10", u"installed",
                 REG_DWORD, std::string("\x01\x00\x00\x00", 4));
        m_good = Write("good.xml", Config("<enable_dns_cache>1</enable_dns_cache>"));
        m_invalid = Write("invalid.xml", Config("<enabled>yes</enabled>"));
        m_missing = store.Dir().File("missing.xml");
    }
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = store.Dir().File(name);
        WriteFileBytes(path, text);
        return path;
    }
    std::string m_good, m_invalid, m_missing;
};

struct CallCase {
    std::vector<std::string> args;
    std::string line;  // a regular expression for the whole stdout
    int status;
    std::string err = "";  // the whole stderr
};

TEST_F(LibraryCallsTest, ResultLinesAndStatuses) {
    const std::string no_folder = store.Dir().File("no/such/folder/out.xml");
    const std::string not_written = "kvconfig: " + no_folder + ": cannot be written: the folder " +
                                    store.Dir().File("no/such/folder") + " does not exist";
    const std::string missing = "kvconfig: " + m_missing + ": does not exist\n";
    const CallCase cases[] = {
        {{"import", m_good}, "import: result 0, last error 0\n", 0},
        {{"import", m_missing}, "import: result 2, last error [0-9]+\n", 2, missing},
        {{"import", m_invalid}, "import: result 0, last error 87\n", 3},
        {{"export", Write("base.xml", std::string(kRoot) + kEnd)}, "export: result 0\n", 0},
        {{"export", no_folder}, "export: result -1\n", 1, not_written + "\n"},
        {{"plr-list", store.Dir().File("list.xml"), "gw1:443:a:b:c;gw2:443:d:e:f"},
         "plr-list: result 0\n",
         0},
        {{"plr-list", no_folder, "a;b"}, "plr-list: result -1\n", 1, not_written + "\n"},
        {{"plr-list", store.Dir().File("cdata.xml"), "a]]>b"},
         "plr-list: result -1\n",
         1,
         "kvconfig: " + store.Dir().File("cdata.xml") +
             ": TEXT holds \"]]>\", which cannot stand inside the document's CDATA section\n"},
        {{"op", "import_plr_list", m_good}, "op import_plr_list: result 0, last error 0\n", 0},
        {{"op", "plr_import", m_missing},
         "op plr_import: result 2, last error [0-9]+\n",
         2,
         missing},
        {{"op", "import_plrip_config", m_invalid},
         "op import_plrip_config: result 0, last error 87\n",
         3},
        {{"op", "import_installer_config", m_invalid},
         "op import_installer_config: result 0, last error 87\n",
         3},
        {{"op", "import_installer_config+ca", m_good},
         "op import_installer_config\\+ca: result 0, last error 0\n",
         0},
        // The library reports 0 when the installer export cannot save its file.
        {{"op", "export-install", no_folder},
         "op export-install: result 0\n",
         73,
         not_written + "; it was not written\n"},
        // Not an operation word: nothing is done, and no last error is printed.
        {{"op", "Export-Install", m_good},
         "op Export-Install: result 0\n",
         64,
         "kvconfig: AdvancedOp has no operation Export-Install; did you mean export-install?\n"},
        {{"op", "import_plr_list ", m_invalid},
         "op import_plr_list : result 0\n",
         64,
         "kvconfig: AdvancedOp has no operation import_plr_list ; did you mean "
         "import_plr_list?\n"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ToolResult run = RunTool(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(std::regex_match(run.out, std::regex(c.line))) << run.out;
        EXPECT_EQ(run.err, c.err);
    }
    EXPECT_NE(ReadFileBytes(store.Dir().File("list.xml")).find("<![CDATA[gw1:443:a:b:c;gw2"),
              std::string::npos);
}

TEST_F(LibraryCallsTest, BatchKeepsTheLibrarysStateFromLineToLine) {
    // The invalid-value flag stays set for the rest of the process: the good file imported after
    // the invalid one reports 87 too, in the batch but not in a process of its own.
    const std::string batch =
        Write("b.txt", "import " + m_good + "\nimport " + m_invalid + "\nimport " + m_good + "\n");
    ToolResult run = RunTool({"batch", batch});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out,
              "import: result 0, last error 0\n"
              "import: result 0, last error 87\n"
              "import: result 0, last error 87\n");
    EXPECT_EQ(RunTool({"import", m_good}).out, "import: result 0, last error 0\n");
}

TEST_F(LibraryCallsTest, ImportNoticeReachesAListenerBesideIt) {
    // Code 8 for a plain import, 26 once a gateway import has run in the process, also for the
    // plain import after it.
    ToolProcess listener({"listen", "--count", "3", "--timeout", "20"});
    ASSERT_TRUE(listener.WaitForStderr("listening on", 10000));
    EXPECT_EQ(RunTool({"import", m_good}).status, 0);
    const std::string batch =
        Write("b.txt", "op plr_import " + m_good + "\nimport " + m_good + "\n");
    EXPECT_EQ(RunTool({"batch", batch}).status, 0);
    ToolResult heard = listener.Finish();
    EXPECT_EQ(heard.status, 0) << heard.err;
    EXPECT_TRUE(
        std::regex_match(heard.out, std::regex("notice message=32977 code=8 session=\\d+\n"
                                               "notice message=32977 code=26 session=\\d+\n"
                                               "notice message=32977 code=26 session=\\d+\n")))
        << heard.out;
    // A file that cannot be loaded posts nothing.
    ToolProcess quiet({"listen", "--count", "1", "--timeout", "1"});
    ASSERT_TRUE(quiet.WaitForStderr("listening on", 10000));
    EXPECT_EQ(RunTool({"import", m_missing}).status, 2);
    EXPECT_EQ(quiet.Finish().out, "");
}

class PasswordTest : public LibraryCallsTest {
protected:
    void SetUp() override {
        LibraryCallsTest::SetUp();
        SetValue(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client",
                 u"client_token", REG_SZ, SzBytes(u"tok-secret"));
        m_base = std::string(kRoot) + "<other_module/>" + kEnd;
    }
    // Exports into a fresh copy of the base file; gives the cloud_token text ("" when none).
    std::string ExportToken(const std::vector<std::string>& options, const ToolEnv& env = {}) {
        const std::string file = Write("export.xml", m_base);
        std::vector<std::string> args = options;
        args.push_back("export");
        args.push_back(file);
        ToolResult run = RunTool(args, "", env);
        EXPECT_EQ(run.status, 0) << run.err;
        m_last_export = ReadFileBytes(file);
        std::smatch match;
        if (!std::regex_search(m_last_export, match, std::regex("<cloud_token>([^<]*)<")))
            return "";
        return match[1];
    }
    std::string m_base;
    std::string m_last_export;
};

TEST_F(PasswordTest, FirstLineOfTheFileOrTheVariableReachesTheLibrary) {
    const std::string file = Write("pw.txt", "pw-one\r\nsecond line is not the password\n");
    const std::string token = ExportToken({"--password-file", file});
    ASSERT_EQ(token.rfind("EncX ", 0), 0u) << m_last_export;
    EXPECT_EQ(m_last_export.find("tok-secret"), std::string::npos);
    const std::string exported = m_last_export;

    // Without a password nothing is protected with one; the secret is not written in the clear.
    EXPECT_EQ(ExportToken({}, {{"KVCONFIG_PASSWORD", std::nullopt}}).rfind("EncX ", 0),
              std::string::npos);
    EXPECT_EQ(m_last_export.find("tok-secret"), std::string::npos);

    // The token goes back in with the same password, given through the variable: it decodes to
    // a text of its own length. With another password it stays undecoded, prefix and all, and
    // comes out longer.
    struct {
        const char* password;
        bool decodes;
    } imports[] = {{"pw-one", true}, {"pw-two", false}, {"pw-one\r", false}};
    for (const auto& attempt : imports) {
        SCOPED_TRACE(attempt.password);
        const std::string in = Write("in.xml", exported);
        ToolResult run = RunTool({"--allow-undecoded", "import", in}, "",
                                 {{"KVCONFIG_PASSWORD", attempt.password}});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string again = ExportToken({"--password-file", file});
        EXPECT_EQ(again.size() == token.size(), attempt.decodes)
            << again.size() << " against " << token.size();
    }
}

TEST_F(PasswordTest, PasswordIsNeverPrinted) {
    const std::string secret = "Sup3r-Secret-Pw";
    const std::string file = Write("pw.txt", secret + "\n");
    const std::string batch = Write("b.txt", "export " + store.Dir().File("x.xml") + "\nimport " +
                                                 m_missing + "\nop frob x\nimport\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--password-file", file, "batch", batch},
          std::vector<std::string>{"batch", batch}}) {
        ToolResult run = RunTool(args, "", {{"KVCONFIG_PASSWORD", secret}});
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadFileBytes(store.LogPath()).find(secret), std::string::npos);
}

TEST_F(LibraryCallsTest, CredentialsComeFromAFileAndNeverFromTheCommandLine) {
    CreateKey(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC");
    const ToolEnv user = {{"KVCONFIG_LOGGED_USER", "alice"}};
    const std::string file = Write("cred.txt", "alice;Cred-Pw-9;domain\nignored\n");
    ToolResult run = RunTool({"op", "save_credentials", file}, "", user);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "op save_credentials: result 0\n");
    const std::string auth =
        Snapshot(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Auth");
    EXPECT_NE(auth.find("] alice = 1:"), std::string::npos) << auth;

    // From standard input, for another user; the first user's value stays.
    run = RunTool({"op", "save_credentials", "-"}, "bob;Other-Pw\n",
                  {{"KVCONFIG_LOGGED_USER", "bob"}});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string both =
        Snapshot(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Auth");
    EXPECT_NE(both.find("] alice = 1:"), std::string::npos) << both;
    EXPECT_NE(both.find("] bob = 1:"), std::string::npos) << both;

    // A text in place of the file name is not taken as the credentials.
    run = RunTool({"op", "save_credentials", "carol;Pw;dom"}, "", user);
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err, "kvconfig: cannot read the credential file: No such file or directory\n");
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Auth"), both);
}

}  // namespace
}  // namespace kvtest
