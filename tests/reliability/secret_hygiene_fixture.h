// After imports, exports and stored credentials with a password: the calls that handle every
// secret of the test, on a registry of the test's own, and what they leave behind.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/protected_value.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

// The secrets of the test, each with a mark that occurs nowhere else.
inline const char kPassword[] = "Pa55w0rd-\xC3\xA9\xC3\xBC-SESSIONSECRET";
inline const char kToken[] = "tok-PLAINTEXT-7781";
inline const char kGatewayPassword[] = "regpw-PLAINTEXT-4410";
inline const char kTreeSecret[] = "tree-PLAINTEXT-0932";
inline const char kCredential[] = "Cred-PLAINTEXT-9931";

class SecretHygieneTest : public ::testing::Test {
protected:
    kvrel::ToolRun Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--password-file", dir.File("pw")});
        kvrel::ToolRun run = kvrel::RunTool(kvrel::OnStore(store, args), env);
        outputs += run.out + run.err;
        return run;
    }

    // Imports a configuration holding every kind of secret, stores credentials, exports into a
    // caller's file and for the installer, and dumps the registry.
    void RunTheCalls() {
        const std::u16string password = kvtest::U16(kPassword);
        kvtest::WriteFileBytes(dir.File("pw"), std::string(kPassword) + "\n");
        std::filesystem::permissions(dir.File("pw"), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);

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
        ASSERT_TRUE(std::filesystem::create_directory(dir.File("state")));
        std::filesystem::permissions(dir.File("state"), std::filesystem::perms::owner_all);
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        const kvrel::ToolRun batch = Tool({"batch", dir.File("batch")});
        // 3: the invalid enabled value, which also writes a line to the log.
        ASSERT_EQ(batch.exitCode, 3) << batch.out << batch.err;
        ASSERT_EQ(Tool({"op", "export-install", dir.File("install.xml")}).exitCode, 0);
        ASSERT_EQ(Tool({"import", dir.File("in.xml")}).exitCode, 3);
        ASSERT_EQ(Tool({"reg", "export", "-"}).exitCode, 0);
        // Credentials passed where their file's name belongs are refused without being repeated.
        EXPECT_NE(
            Tool({"op", "save_credentials", std::string("corp;alice;") + kCredential}).exitCode, 0);

        // The exports carry the secrets, protected: the checks below look at files that hold them.
        const std::string exported = kvtest::ReadFileBytes(dir.File("export.xml"));
        const std::string installer = kvtest::ReadFileBytes(dir.File("install.xml"));
        ASSERT_TRUE(kvrel::Contains(exported, "<cloud_token>EncX "));
        ASSERT_TRUE(kvrel::Contains(installer, "name=\"secret\""));
    }

    kvtest::ScratchStore scratch;  // on Windows: the machine's registry, left as it was
    const kvtest::ScratchDir& dir = scratch.Dir();
    const std::string state = dir.File("state");
    std::string store = state + "/registry.db";
#ifdef _WIN32
    // The log where the test can read it (Linux: in its default place beside the store).
    const std::string logFile = state + "/KV_CONFIGD.log";
#else
    const std::string logFile = kvrel::kUnset;
#endif
    kvrel::Env env = {{"KVCONFIG_LOG_FILE", logFile},
                      {"KVCONFIG_PASSWORD", kvrel::kUnset},
                      {"KVCONFIG_PIPE_DIR", dir.Path()},
                      {"KVCONFIG_LOGGED_USER", "alice"}};
    std::string outputs;
};
