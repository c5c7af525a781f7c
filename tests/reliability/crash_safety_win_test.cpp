// Windows: the tool ended (TerminateProcess) at random moments of a large import. The registry
// has no transactions, so the import's keys may be left part written; what it must not leave is
// a key or a value of neither state, a registry the tool cannot read, or a state that the same
// import run again does not bring to exactly the state of an import that was never ended.
// (crash_safety_test.cpp: the Linux store, whose transaction leaves the state before or after.)
#ifdef _WIN32
#include <chrono>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"
#include "tool/tool_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKills = 8;
constexpr size_t kElements = 6000;

// The lines of a .reg export, a value continued over several lines joined into one, each value
// with its key's name in front.
std::set<std::string> Entries(const std::string& dump) {
    std::set<std::string> entries;
    std::istringstream lines(dump);
    std::string line;
    std::string key;
    std::string entry;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        entry += line;
        if (!entry.empty() && entry.back() == '\\') {
            entry.pop_back();
            continue;
        }
        if (!entry.empty() && entry[0] == '[') {
            key = entry;
            entries.insert(key);
        } else if (!entry.empty() && entry[0] != ' ') {
            entries.insert(key + " " + entry);
        }
        entry.clear();
    }
    return entries;
}

// What one set of entries has that the other lacks, and the other way round: the first ten of
// each.
std::string Difference(const std::set<std::string>& got, const std::set<std::string>& wanted) {
    std::string text;
    const auto list = [&text](const char* title, const std::set<std::string>& a,
                              const std::set<std::string>& b) {
        size_t count = 0;
        for (const std::string& entry : a)
            if (b.count(entry) == 0 && ++count <= 10)
                text += std::string(title) + entry + "\n";
        text += std::string(title) + std::to_string(count) + " in all\n";
    };
    list("missing: ", wanted, got);
    list("not wanted: ", got, wanted);
    return text;
}

// The last lines of the library's log (what it said of the imports).
std::string LogEnd(const std::string& path) {
    const std::string log = kvtest::ReadFileBytes(path);
    return log.size() > 3000 ? log.substr(log.size() - 3000) : log;
}

class CrashSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = kvrel::ScratchEnv(dir.Path());
        kvrel::WriteEndedImportFiles(dir.Path(), kElements);
    }

    kvrel::ToolRun Tool(const std::vector<std::string>& args) { return kvrel::RunTool(args, env); }

    // The client's keys as the first import leaves them, from nothing.
    void MakeBefore() {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"software\\Quillmar");
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        ASSERT_EQ(Tool({"import", dir.File("before.xml")}).exitCode, 0);
    }

    std::string Dump() { return kvrel::ToolDump(std::string()); }

    kvtest::ScratchStore scratch;  // the machine's registry, left as it was
    const kvtest::ScratchDir& dir = scratch.Dir();
    kvrel::Env env;
};

TEST_F(CrashSafetyTest, AnEndedImportLeavesNothingOfNeitherStateAndTheNextImportCompletes) {
    ASSERT_NO_FATAL_FAILURE(MakeBefore());
    const std::string before = Dump();
    ASSERT_TRUE(kvrel::Contains(before, "before")) << before.substr(0, 2000);

    // The state after a whole import, and how long the import takes.
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(Tool({"import", dir.File("after.xml")}).exitCode, 0);
    const auto importTime = Clock::now() - start;
    const std::string after = Dump();
    ASSERT_NE(after, before);
    ASSERT_TRUE(kvrel::Contains(after, "after_999")) << "the subtrees were not imported";
    std::set<std::string> either = Entries(before);
    const std::set<std::string> afterEntries = Entries(after);
    either.insert(afterEntries.begin(), afterEntries.end());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Moments from the start of the process to a little before its usual end.
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(importTime);
    std::uniform_int_distribution<long long> moment(0, longest.count());
    int partial = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        ASSERT_NO_FATAL_FAILURE(MakeBefore());
        ASSERT_EQ(Dump(), before);
        const long long wait = moment(random);
        SCOPED_TRACE("kill " + std::to_string(kill) + " after " + std::to_string(wait) + " us");
        {
            kvtest::ToolEnv toolEnv;
            for (const auto& [name, value] : env)
                toolEnv.emplace_back(name, value == kvrel::kUnset
                                               ? std::optional<std::string>()
                                               : std::optional<std::string>(value));
            kvtest::ToolProcess import({"import", dir.File("after.xml")}, std::string(), toolEnv);
            std::this_thread::sleep_for(std::chrono::microseconds(wait));
            import.Signal(9);
            import.Finish();
        }
        const std::string state = Dump();
        ASSERT_TRUE(kvrel::Contains(state, "[HKEY_LOCAL_MACHINE")) << "the registry was not read";
        for (const std::string& entry : Entries(state))
            EXPECT_EQ(either.count(entry), 1u) << "of neither state: " << entry;
        partial += state != before && state != after ? 1 : 0;
        const kvrel::ToolRun again = Tool({"import", dir.File("after.xml")});
        ASSERT_EQ(again.exitCode, 0) << again.err;
        const std::string completed = Dump();
        if (completed != after) {
            ADD_FAILURE() << "the import run again did not complete the ended one ("
                          << (state == before ? "it had changed nothing" : "it left a part")
                          << "):\n"
                          << Difference(Entries(completed), afterEntries) << "the log's end:\n"
                          << LogEnd(dir.File("KV_CONFIGD.log"));
        }
    }
    std::printf("crash safety: %d ends in %lld us imports: %d left a part written\n", kKills,
                static_cast<long long>(longest.count()), partial);
}

}  // namespace
#endif  // _WIN32
