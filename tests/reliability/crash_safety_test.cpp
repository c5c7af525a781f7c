// The tool killed with SIGKILL at random moments of a large import: every time the store holds
// exactly the state before or the state after the import, and opens cleanly.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "reliability/linux_runs.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 100;
constexpr size_t kElements = 20000;

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = kvrel::ScratchEnv(dir.Path());
        kvrel::WriteEndedImportFiles(dir.Path(), kElements);
        ASSERT_EQ(Tool(base, {"reg", "import", dir.File("component.reg")}).exitCode, 0);
        ASSERT_EQ(Tool(base, {"import", dir.File("before.xml")}).exitCode, 0);
    }

    kvrel::ToolRun Tool(const std::string& store, std::vector<std::string> args) {
        args.insert(args.begin(), {"--registry", store});
        return kvrel::RunTool(args, env);
    }

    // A fresh copy of the base store (and its machine key) at path, no journal beside it.
    void CopyBase(const std::string& path) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm", ".key"})
            unlink((path + suffix).c_str());
        ASSERT_TRUE(kvrel::CopyFile(base, path));
        if (access((base + ".key").c_str(), F_OK) == 0) {
            ASSERT_TRUE(kvrel::CopyFile(base + ".key", path + ".key"));
        }
    }

    kvtest::ScratchDir dir;
    std::string base = dir.File("base.db");
    kvrel::Env env;
};

TEST_F(CrashSafetyTest, KilledImportLeavesTheStateBeforeOrAfter) {
    const std::string before = kvrel::ToolDump(base);
    ASSERT_TRUE(kvrel::Contains(before, "before")) << before.substr(0, 2000);

    // The state after a whole import, and how long the import takes.
    const std::string finished = dir.File("finished.db");
    CopyBase(finished);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Tool(finished, {"import", dir.File("after.xml")}).exitCode, 0);
    const auto importTime = Clock::now() - start;
    const std::string after = kvrel::ToolDump(finished);
    ASSERT_NE(after, before);
    ASSERT_TRUE(kvrel::Contains(after, "after_3332")) << "the subtrees were not imported";
    // A second whole import from the same state gives the same dump: the comparison below is
    // exact.
    CopyBase(finished);
    ASSERT_EQ(Tool(finished, {"import", dir.File("after.xml")}).exitCode, 0);
    ASSERT_EQ(kvrel::ToolDump(finished), after);

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Moments from the start of the process to a little past its usual end.
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(importTime * 5 / 4);
    std::uniform_int_distribution<long long> moment(0, longest.count());

    const std::string work = dir.File("work.db");
    int sawBefore = 0;
    int sawAfter = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        CopyBase(work);
        const long long wait = moment(random);
        const pid_t pid =
            kvrel::StartTool({"--registry", work, "import", dir.File("after.xml")}, env);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);

        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(wait) + " us");
        ASSERT_EQ(kvrel::IntegrityCheck(work), "ok");
        const std::string state = kvrel::ToolDump(work);
        if (state == before) {
            ++sawBefore;
        } else if (state == after) {
            ++sawAfter;
        } else {
            FAIL() << "the store holds neither state; its first 3000 characters:\n"
                   << state.substr(0, 3000);
        }
    }
    RecordProperty("before", sawBefore);
    RecordProperty("after", sawAfter);
    std::printf("crash safety: %d kills in %lld us imports: %d before, %d after\n", kKills,
                static_cast<long long>(longest.count() * 4 / 5), sawBefore, sawAfter);
    // Both outcomes were met, so the kills fell inside the import and around its commit.
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawAfter, 0);
}

}  // namespace
