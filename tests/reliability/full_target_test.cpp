// Targets that only Linux makes: a read-only file, met as an ordinary user, and a full disk
// (RLIMIT_FSIZE). Each call fails as it should and leaves the store and the target as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/bad_target_fixture.h"
#include "reliability/linux_runs.h"
#include "reliability/reliability_support.h"

namespace {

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
    ASSERT_EQ(chown(dir.Path().c_str(), user, group), 0);
    for (const std::string& name : Names(dir.Path()))
        ASSERT_EQ(chown((dir.Path() + "/" + name).c_str(), user, group), 0) << name;
    const auto names = Names(dir.Path());
    for (const ExportRow& row : ExportsOf(target)) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const kvrel::ToolRun run = kvrel::RunToolAs(Args(row.args), env, user, group);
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
        const kvrel::ToolRun run = kvrel::RunToolWithFileLimit(Args(row.args), env, limit);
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
    const kvrel::ToolRun run = kvrel::RunToolWithFileLimit(Args({"import", dir.File("large.xml")}),
                                                           env, st.st_size + 8192);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "import: result 2, last error 0\n");
    ExpectStoreUnchanged();
    // With room enough it lands.
    EXPECT_EQ(Tool({"import", dir.File("large.xml")}).exitCode, 0);
    EXPECT_TRUE(kvrel::Contains(kvrel::ToolDump(store), "large_999"));
}

}  // namespace
