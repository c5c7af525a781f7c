// Targets that cannot take what the tool writes (a folder, a read-only file, a full disk) and
// .reg files that name keys outside the registry's two roots: each call fails as it should and
// leaves the store and the target as they were.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/linux_runs.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

class BadTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = {{"KVCONFIG_LOG_FILE", dir.File("KV_CONFIGD.log")},
               {"KVCONFIG_PIPE_DIR", dir.Path()},
               {"KVCONFIG_PASSWORD", kvrel::kUnset}};
        kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
        kvtest::WriteFileBytes(dir.File("base.xml"), kvrel::MarkedConfig("base", "base-token"));
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        ASSERT_EQ(Tool({"import", dir.File("base.xml")}).exitCode, 0);
        caller = kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
        ASSERT_FALSE(caller.empty());
        before = kvrel::ToolDump(store);
    }

    kvrel::ToolRun Tool(std::vector<std::string> args, long long fileLimit = -1) {
        args.insert(args.begin(), {"--registry", store});
        return kvrel::RunToolWithFileLimit(args, env, fileLimit);
    }

    // The names in the scratch folder, so that a test sees a temporary file left behind.
    std::vector<std::string> Names(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* entry = readdir(d))
                names.push_back(entry->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    void ExpectStoreUnchanged() {
        EXPECT_EQ(kvrel::IntegrityCheck(store), "ok");
        EXPECT_EQ(kvrel::ToolDump(store), before);
    }

    kvtest::ScratchDir dir;
    std::string store = dir.File("registry.db");
    kvrel::Env env;
    std::string caller;
    std::string before;
};

TEST_F(BadTargetTest, AFolderIsNoFileToImportOrToWrite) {
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    struct Row {
        std::vector<std::string> args;
        int exitCode;
    };
    const Row rows[] = {
        {{"import", folder}, 2},
        {{"export", folder}, 1},
        {{"plr-list", folder, "gw.example"}, 1},
        {{"op", "export-install", folder}, 0},  // its result never reports the export's
        {{"op", "plr_import", folder}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const kvrel::ToolRun run = Tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        struct stat st;
        ASSERT_EQ(stat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(Names(folder), (std::vector<std::string>{".", ".."}));
    }
    const kvrel::ToolRun merge = Tool({"reg", "import", folder});
    EXPECT_NE(merge.exitCode, 0);
    EXPECT_FALSE(merge.err.empty());
    ExpectStoreUnchanged();
}

// A read-only file is not replaced: the export fails as opening the file for writing would.
// Run as an ordinary user, whom the permissions bind (root may write any file).
TEST_F(BadTargetTest, AReadOnlyTargetIsLeftAsItWas) {
    const uid_t user = geteuid() == 0 ? 65534 : geteuid();
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    if (!kvrel::ToolRunsAs(user, group))
        GTEST_SKIP() << "uid " << user << " cannot reach the built tool's folder";
    const std::string target = dir.File("readonly.xml");
    kvtest::WriteFileBytes(target, caller);
    ASSERT_EQ(chmod(target.c_str(), 0444), 0);
    for (const std::string& name : Names(dir.Path())) {
        if (name != "..") {
            ASSERT_EQ(chown((dir.Path() + "/" + name).c_str(), user, group), 0) << name;
        }
    }
    const auto names = Names(dir.Path());
    struct Row {
        std::vector<std::string> args;
        int exitCode;
    };
    const Row rows[] = {
        {{"export", target}, 1},
        {{"plr-list", target, "gw.example"}, 1},
        // The installer export reports 0 whether or not the file was written; the tool sees
        // that it was not.
        {{"op", "export-install", target}, 73},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        std::vector<std::string> args{"--registry", store};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const kvrel::ToolRun run = kvrel::RunToolAs(args, env, user, group);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        EXPECT_EQ(kvtest::ReadFileBytes(target), caller);
        EXPECT_EQ(Names(dir.Path()), names);
    }
    ExpectStoreUnchanged();
}

// RLIMIT_FSIZE stands in for a full disk: a write past it fails.
TEST_F(BadTargetTest, AFullDiskFailsTheExportAndKeepsTheTarget) {
    const std::string target = dir.File("export.xml");
    kvtest::WriteFileBytes(target, caller);
    const auto names = Names(dir.Path());
    // Room for the old file, not for the section added to it.
    const long long limit = static_cast<long long>(caller.size()) + 64;
    struct Row {
        std::vector<std::string> args;
        int exitCode;
    };
    const Row rows[] = {
        {{"export", target}, 1},
        {{"op", "export-install", target}, 73},  // its result never reports the export's
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const kvrel::ToolRun run = Tool(row.args, limit);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        EXPECT_EQ(kvtest::ReadFileBytes(target), caller);
        EXPECT_EQ(Names(dir.Path()), names) << "a temporary file was left";
    }
    // With room enough the same export goes through.
    EXPECT_EQ(Tool({"export", target}).exitCode, 0);
    EXPECT_NE(kvtest::ReadFileBytes(target), caller);
}

TEST_F(BadTargetTest, AFullDiskFailsTheImportAndKeepsTheStore) {
    kvtest::WriteFileBytes(dir.File("large.xml"), kvrel::LargeConfig(6000, "large"));
    struct stat st;
    ASSERT_EQ(stat(store.c_str(), &st), 0);
    // The store may not grow by more than a few pages.
    const kvrel::ToolRun run = Tool({"import", dir.File("large.xml")}, st.st_size + 8192);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "import: result 2, last error 0\n");
    ExpectStoreUnchanged();
    // With room enough it lands.
    EXPECT_EQ(Tool({"import", dir.File("large.xml")}).exitCode, 0);
    EXPECT_TRUE(kvrel::Contains(kvrel::ToolDump(store), "large_999"));
}

TEST_F(BadTargetTest, RegFilesWithKeysOutsideTheTwoRootsAreRefusedWhole) {
    const char* const keys[] = {
        "HKEY_CLASSES_ROOT\\software\\x",
        "HKEY_USERS\\.DEFAULT\\software\\x",
        "HKEY_CURRENT_CONFIG\\software\\x",
        "HKCR\\x",
        "software\\Quillmar\\x",
        "\\x",
        "",
        "HKEY_LOCAL_MACHINE_EXTRA\\x",
    };
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        // A good key first: the whole file is refused, not only the bad block.
        kvtest::WriteFileBytes(dir.File("outside.reg"),
                               std::string("Windows Registry Editor Version 5.00\n\n"
                                           "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\"
                                           "good]\n\"v\"=dword:00000001\n\n[") +
                                   key + "]\n\"v\"=dword:00000001\n");
        const kvrel::ToolRun run = Tool({"reg", "import", dir.File("outside.reg")});
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_FALSE(run.err.empty());
        ExpectStoreUnchanged();
    }
}

}  // namespace
