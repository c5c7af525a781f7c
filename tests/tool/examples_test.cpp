// The files under examples/ are what they say they are: the .reg file is exactly what reg export
// writes for the registry it describes, and the configuration file imports whole, its protected
// texts decoding with the password it names.
#include <string>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const std::string kExamples = std::string(KV_TEST_FIXTURES) + "/../../examples/";
const std::string kRegistry = kExamples + "client_registry.reg";
const std::string kConfiguration = kExamples + "tallowin_configuration.xml";
const std::u16string kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";

// The file's bytes without its comment lines (UTF-16LE, CRLF).
std::string WithoutComments(const std::string& bytes) {
    std::string out;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find(std::string("\n\0", 2), start);
        end = end == std::string::npos ? bytes.size() : end + 2;
        std::string line = bytes.substr(start, end - start);
        size_t first = start == 0 ? 2 : 0;  // after the byte-order mark
        bool comment = line.size() > first && line[first] == ';';
        bool blank_after_comment =
            !out.empty() && line == std::string("\r\0\n\0", 4) && out.size() >= 8 &&
            out.compare(out.size() - 8, 8, std::string("\r\0\n\0\r\0\n\0", 8)) == 0;
        if (!comment && !blank_after_comment)
            out += line;
        start = end;
    }
    return out;
}

class ExamplesTest : public StoreTest {};

TEST_F(ExamplesTest, RegistryExampleIsWhatRegExportWrites) {
    ToolResult run = RunTool({"reg", "import", kRegistry});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string exported = store.Dir().File("again.reg");
    run = RunTool({"reg", "export", exported});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFileBytes(exported), WithoutComments(ReadFileBytes(kRegistry)));
}

TEST_F(ExamplesTest, ConfigurationImportsWholeWithItsPassword) {
    ASSERT_EQ(RunTool({"reg", "import", kRegistry}).status, 0);
    const std::string password = store.Dir().File("password");
    WriteFileBytes(password, "example-password\n");
    const std::string wrong = store.Dir().File("wrong");
    WriteFileBytes(wrong, "not-the-password\n");

    // With the wrong password the protected subtree does not decode and is left as it was.
    const std::string users_before = Snapshot(HKEY_LOCAL_MACHINE, kEsnac + u"\\auth_users");
    ToolResult run =
        RunTool({"--password-file", wrong, "--allow-undecoded", "import", kConfiguration});
    EXPECT_EQ(run.out, "import: result 0, last error 0\n") << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kEsnac + u"\\auth_users"), users_before);

    run = RunTool({"--password-file", password, "import", kConfiguration});
    EXPECT_EQ(run.out, "import: result 0, last error 0\n") << run.err;
    const std::string users = Snapshot(HKEY_LOCAL_MACHINE, kEsnac + u"\\auth_users");
    EXPECT_NE(users, users_before);
    EXPECT_NE(users.find("[software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users\\CORP] alice = 1:"),
              std::string::npos)
        << users;

    const std::string settings = Snapshot(HKEY_LOCAL_MACHINE, kEsnac);
    for (const char* line : {
             "[software\\Quillmar\\Tallowin\\KV_ESNAC] connect_timeout_probe = 4:02000000",
             "[software\\Quillmar\\Tallowin\\KV_ESNAC] invalid_mgs_cert_action = 4:02000000",
             "[software\\Quillmar\\Tallowin\\KV_ESNAC] group_tag = "
             "1:6c006100700074006f00700073002d00680071000000",
             "[software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\Process\\1] id = 1:500032000000",
             "[software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\File] 1 = 1:",
             "[software\\Quillmar\\Tallowin\\KV_ESNAC] SUBNET1 = 1:",
         })
        EXPECT_NE(settings.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace kvtest
