// After imports, exports and stored credentials with a password, no secret is anywhere in the
// clear: not in the log, the store's files, the tool's output or an exported file, in UTF-8 nor
// in UTF-16. The store, its key file and the log are the user's alone (0600), whatever the umask.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/protected_value.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

// The secrets of the test, each with a mark that occurs nowhere else.
const char kPassword[] = "Pa55w0rd-\xC3\xA9\xC3\xBC-SESSIONSECRET";
const char kToken[] = "tok-PLAINTEXT-7781";
const char kGatewayPassword[] = "regpw-PLAINTEXT-4410";
const char kTreeSecret[] = "tree-PLAINTEXT-0932";
const char kCredential[] = "Cred-PLAINTEXT-9931";

class SecretHygieneTest : public ::testing::Test {
protected:
    void SetUp() override { oldMask = umask(0); }
    void TearDown() override { umask(oldMask); }

    kvrel::ToolRun Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--registry", store, "--password-file", dir.File("pw")});
        kvrel::ToolRun run = kvrel::RunTool(args, env);
        outputs += run.out + run.err;
        return run;
    }

    mode_t oldMask = 0;
    kvtest::ScratchDir dir;
    std::string store = dir.File("state/registry.db");
    // The log in its default place beside the store.
    kvrel::Env env = {{"KVCONFIG_LOG_FILE", kvrel::kUnset},
                      {"KVCONFIG_PASSWORD", kvrel::kUnset},
                      {"KVCONFIG_PIPE_DIR", dir.Path()},
                      {"KVCONFIG_LOGGED_USER", "alice"}};
    std::string outputs;
};

TEST_F(SecretHygieneTest, NoSecretIsLeftInTheClearAndTheFilesAreTheUsers) {
    const std::u16string password = kvtest::U16(kPassword);
    kvtest::WriteFileBytes(dir.File("pw"), std::string(kPassword) + "\n");
    ASSERT_EQ(chmod(dir.File("pw").c_str(), 0600), 0);

    std::u16string token;
    ASSERT_TRUE(kv::ProtectElementText(kvtest::U16(kToken), password, token));
    std::string treeSecret;
    ASSERT_TRUE(kv::ProtectRegistryString(kvtest::U16(kTreeSecret), password, treeSecret));
    const std::string config =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration>\n"
        "<endpoint_control>\n<enabled>yes</enabled>\n"
        "<skyhold><server>cloud.example</server><cloud_token>" +
        kvtest::U8(token) +
        "</cloud_token></skyhold>\n<palisars><palisar><name>G1</name><registration_password>" +
        kGatewayPassword +
        "</registration_password><addresses>gw1.example</addresses></palisar></palisars>\n"
        "<auth_users><value key=\"alice\" name=\"secret\" type=\"1\" enc=\"1\" data=\"" +
        treeSecret + "\" /></auth_users>\n</endpoint_control>\n</tallowin_configuration>\n";
    kvtest::WriteFileBytes(dir.File("in.xml"), config);
    const std::string caller =
        kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
    kvtest::WriteFileBytes(dir.File("export.xml"), caller);
    kvtest::WriteFileBytes(dir.File("install.xml"), caller);
    kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
    kvtest::WriteFileBytes(dir.File("credentials"),
                           std::string("corp;alice;") + kCredential + "\n");
    kvtest::WriteFileBytes(dir.File("batch"), "import " + dir.File("in.xml") +
                                                  "\nop save_credentials " +
                                                  dir.File("credentials") + "\nexport " +
                                                  dir.File("export.xml") + "\n");

    // A named store's folder is the caller's to make; the tool makes only the store's files.
    ASSERT_EQ(mkdir(dir.File("state").c_str(), 0700), 0);
    ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
    const kvrel::ToolRun batch = Tool({"batch", dir.File("batch")});
    // 3: the invalid enabled value, which also writes a line to the log.
    ASSERT_EQ(batch.exitCode, 3) << batch.out << batch.err;
    ASSERT_EQ(Tool({"op", "export-install", dir.File("install.xml")}).exitCode, 0);
    ASSERT_EQ(Tool({"import", dir.File("in.xml")}).exitCode, 3);
    ASSERT_EQ(Tool({"reg", "export", "-"}).exitCode, 0);
    // Credentials passed where their file's name belongs are refused without being repeated.
    EXPECT_NE(Tool({"op", "save_credentials", std::string("corp;alice;") + kCredential}).exitCode,
              0);

    // The exports carry the secrets, protected: the checks below look at files that hold them.
    const std::string exported = kvtest::ReadFileBytes(dir.File("export.xml"));
    const std::string installer = kvtest::ReadFileBytes(dir.File("install.xml"));
    ASSERT_TRUE(kvrel::Contains(exported, "<cloud_token>EncX "));
    ASSERT_TRUE(kvrel::Contains(installer, "name=\"secret\""));

    struct Artifact {
        std::string name;
        std::string bytes;
    };
    std::vector<Artifact> artifacts = {
        {"tool output", outputs},
        {"exported file", exported},
        {"installer export", installer},
    };
    const std::string state = dir.File("state");
    for (const char* file : {"registry.db", "registry.db-journal", "registry.db-wal",
                             "registry.db.key", "KV_CONFIGD.log"}) {
        const std::string path = state + "/" + file;
        if (access(path.c_str(), F_OK) == 0)
            artifacts.push_back({file, kvtest::ReadFileBytes(path)});
    }
    const char* const secrets[] = {kPassword, kToken, kGatewayPassword, kTreeSecret, kCredential};
    for (const Artifact& artifact : artifacts) {
        for (const char* secret : secrets) {
            EXPECT_FALSE(kvrel::Contains(artifact.bytes, secret))
                << artifact.name << " holds " << secret << " in UTF-8";
            EXPECT_FALSE(kvrel::Contains(artifact.bytes, kvrel::Utf16Le(secret)))
                << artifact.name << " holds " << secret << " in UTF-16";
        }
    }
    // The log is written, so its silence about secrets means something.
    const std::string log = kvtest::ReadFileBytes(state + "/KV_CONFIGD.log");
    EXPECT_FALSE(log.empty());

    for (const char* file : {"registry.db", "registry.db.key", "KV_CONFIGD.log"}) {
        struct stat st;
        ASSERT_EQ(stat((state + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    struct stat folder;
    ASSERT_EQ(stat(state.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0077, 0u) << "the store's folder is open to others";
}

}  // namespace
