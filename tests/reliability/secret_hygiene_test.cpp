// After imports, exports and stored credentials with a password, no secret is anywhere in the
// clear: not in the log, the registry (the store's files on Linux), the tool's output or an
// exported file, in UTF-8 nor in UTF-16. (secret_files_test.cpp: the store's files are the
// user's alone.)
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_support.h"
#include "reliability/secret_hygiene_fixture.h"
#include "support/scratch_store.h"

namespace {

TEST_F(SecretHygieneTest, NoSecretIsLeftInTheClear) {
    ASSERT_NO_FATAL_FAILURE(RunTheCalls());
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
        {"registry", kvrel::ToolDump(store)},
    };
    for (const char* file : {"registry.db", "registry.db-journal", "registry.db-wal",
                             "registry.db.key", "KV_CONFIGD.log"}) {
        const std::string path = state + "/" + file;
        if (std::filesystem::exists(path))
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
    // The log and the registry are written, so their silence about secrets means something.
    EXPECT_FALSE(kvtest::ReadFileBytes(state + "/KV_CONFIGD.log").empty());
    EXPECT_TRUE(kvrel::Contains(artifacts[3].bytes, "\"client_token\"")) << artifacts[3].bytes;
}

}  // namespace
