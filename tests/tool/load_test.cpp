// Windows under load: eight tool processes import, export and write gateway lists at once,
// 200 rounds each, while another process reads their target files as they are saved (holding
// each open without sharing its deletion, as the C library does). No call fails and no save is
// logged as failed.
#ifdef _WIN32

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 200;
// Far more than a run takes (a minute or two on an idle machine), short of hanging CI.
constexpr int kLongestRunMs = 30 * 60 * 1000;

std::string Fixture(const std::string& name) {
    return ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/" + name);
}

size_t CountLines(const std::string& text, const std::string& line) {
    size_t count = 0;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l == line)
            ++count;
    return count;
}

// The lines of text that hold part.
std::string LinesWith(const std::string& text, const std::string& part) {
    std::string found;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);)
        if (l.find(part) != std::string::npos)
            found += l + "\n";
    return found;
}

class LoadTest : public StoreTest {
protected:
    std::string Name(int worker, const std::string& what) const {
        return store.Dir().File("w" + std::to_string(worker) + "-" + what + ".xml");
    }
};

TEST_F(LoadTest, EightProcessesSaveTheirFilesWhileAnotherReadsThem) {
    const std::string component = store.Dir().File("component.reg");
    WriteFileBytes(component,
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\components\\10]\n"
                   "\"installed\"=dword:00000001\n\"enabled\"=dword:00000001\n");
    ASSERT_EQ(RunTool({"reg", "import", component}).status, 0);
    const std::string seed = store.Dir().File("seed.xml");
    WriteFileBytes(seed, Fixture("import/full_section.xml"));
    ASSERT_EQ(RunTool({"import", seed}).status, 0);

    // Each round of a worker: the configuration imported, the section exported into a caller's
    // file of its own, and the worker's gateway list written over its one file.
    const std::string caller = Fixture("export/caller_config.xml");
    std::string reads;
    std::vector<std::string> batches(kWorkers);
    for (int r = 0; r < kRounds; ++r) {
        for (int w = 0; w < kWorkers; ++w) {
            const std::string target = Name(w, "r" + std::to_string(r));
            WriteFileBytes(target, caller);
            batches[w] += "import " + seed + "\nexport " + target + "\nplr-list " + Name(w, "plr") +
                          " gw" + std::to_string(r) + ":443:a:b:c\n";
            reads += "check " + Name(w, "plr") + "\ncheck " + target + "\n";
        }
    }
    for (int w = 0; w < kWorkers; ++w) {
        WriteFileBytes(Name(w, "plr"), caller);
        WriteFileBytes(Name(w, "batch"), batches[w]);
    }
    WriteFileBytes(store.Dir().File("reads.txt"), reads);

    const auto start = std::chrono::steady_clock::now();
    ToolProcess reader({"batch", store.Dir().File("reads.txt")});
    std::vector<ToolResult> runs(kWorkers);
    std::vector<std::thread> starters;
    for (int w = 0; w < kWorkers; ++w)
        starters.emplace_back([&, w] {
            ToolProcess worker({"batch", Name(w, "batch")});
            runs[w] = worker.Finish(kLongestRunMs);
        });
    for (std::thread& starter : starters)
        starter.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const ToolResult read = reader.Finish(kLongestRunMs);
    std::printf("load: %d processes x %d rounds, %d calls in %.1f s; %zu reads beside them\n",
                kWorkers, kRounds, kWorkers * kRounds * 3, seconds,
                static_cast<size_t>(kWorkers * kRounds * 2));

    const std::string log = ReadFileBytes(store.LogPath());
    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE("process " + std::to_string(w));
        EXPECT_EQ(runs[w].status, 0) << runs[w].err;
        EXPECT_EQ(runs[w].err, "");
        EXPECT_EQ(CountLines(runs[w].out, "export: result 0"), static_cast<size_t>(kRounds));
        EXPECT_EQ(CountLines(runs[w].out, "import: result 0, last error 0"),
                  static_cast<size_t>(kRounds));
        EXPECT_EQ(CountLines(runs[w].out, "plr-list: result 0"), static_cast<size_t>(kRounds));
        const std::string last = ReadFileBytes(Name(w, "plr"));
        EXPECT_NE(last.find("gw" + std::to_string(kRounds - 1) + ":443:a:b:c"), std::string::npos)
            << last;
    }
    // The reader's view: Wine's ReplaceFileW renames the old file away before the new one takes
    // its name, so a read in between finds no file, or one that changes while it is read. The
    // saves themselves never fail; what the reader met is printed for the record.
    const std::string missed = LinesWith(read.out + read.err, "does not load it");
    std::printf("load: the reader found %zu of %d reads without a whole file\n",
                static_cast<size_t>(std::count(missed.begin(), missed.end(), '\n')),
                kWorkers * kRounds * 2);
    EXPECT_EQ(log.find("Could not "), std::string::npos) << log.substr(0, 2000);
}

}  // namespace
}  // namespace kvtest

#endif
