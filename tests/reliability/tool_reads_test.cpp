// The tool's readers under concurrent writers: eight processes import files whose auth_users
// trees differ and export that tree with reg export, in turns, on one store. Every command
// succeeds, and every export is the tree of one import, whole.
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/reliability_support.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace {

constexpr int kWorkers = 8;
constexpr int kRounds = 50;
// TreeConfig and the batches number the trees from 0 to kTrees - 1, and the setup loop must record
// a state for each of them before the workers start.
constexpr int kTrees = 4;
const std::string kTreeKey = "HKLM\\software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users";

// A configuration whose auth_users tree is tree's own: its key names, its number of keys and
// values, and its data differ from every other tree's.
std::string TreeConfig(int tree) {
    std::string values;
    // Tree 0 gets 10 group keys with 40 values and tree 3 gets 25 with 100, so an export that
    // stops early or mixes two trees matches no recorded state.
    for (int key = 0; key < 10 + 5 * tree; ++key) {
        for (int value = 0; value < 4; ++value) {
            values += "<value key=\"t" + std::to_string(tree) + "\\group" + std::to_string(key) +
                      "\" name=\"v" + std::to_string(value) + "\" type=\"1\" data=\"tree " +
                      std::to_string(tree) + " key " + std::to_string(key) + "\" />\n";
        }
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration>\n"
           "<endpoint_control>\n<auth_users>\n<value key=\"\" name=\"tree\" type=\"4\" data=\"" +
           std::to_string(tree) + "\" />\n" + values +
           "</auth_users>\n</endpoint_control>\n</tallowin_configuration>\n";
}

TEST(ToolReadsTest, ExportsDuringImportsShowOneImportsTreeWhole) {
    KVTEST_LINUX_ONLY(
        "a read of one state whole is the store's read transaction; the Windows registry has "
        "none, and a reader there fails, naming why, or takes its last walk when writers never "
        "pause");
    kvtest::ScratchStore scratch;
    const kvtest::ScratchDir& dir = scratch.Dir();
    const std::string store = scratch.StorePath();
    const kvrel::Env env = kvrel::ScratchEnv(dir.Path());
    kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
    ASSERT_EQ(
        kvrel::RunTool(kvrel::OnStore(store, {"reg", "import", dir.File("component.reg")}), env)
            .exitCode,
        0);

    // What each tree's import leaves, exported while nothing else runs.
    std::set<std::string> states;
    // These imports share one store, so a recorded state is right only if each import replaces the
    // tree before it: a leftover t0 key would end up in the state of tree 1.
    for (int tree = 0; tree < kTrees; ++tree) {
        const std::string file = dir.File("tree" + std::to_string(tree) + ".xml");
        kvtest::WriteFileBytes(file, TreeConfig(tree));
        ASSERT_EQ(kvrel::RunTool(kvrel::OnStore(store, {"import", file}), env).exitCode, 0);
        const std::string state = dir.File("tree" + std::to_string(tree) + ".reg");
        kvrel::ToolRun exported =
            kvrel::RunTool(kvrel::OnStore(store, {"reg", "export", state, kTreeKey}), env);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        states.insert(kvtest::ReadFileBytes(state));
    }
    // A set drops duplicates, so a smaller size means two trees exported alike and could not be
    // told apart below.
    ASSERT_EQ(states.size(), static_cast<size_t>(kTrees));

    for (int w = 0; w < kWorkers; ++w) {
        std::string batch;
        // Worker 5 starts at tree 1 and in round 3 imports tree 0, (5 + 3) % 4. Neighbouring
        // workers are thus on different trees in the same round. Each export has its own file,
        // such as w5r3.reg, so none overwrites another.
        for (int r = 0; r < kRounds; ++r)
            batch += "import " + dir.File("tree" + std::to_string((w + r) % kTrees) + ".xml") +
                     "\nreg export " + dir.File("w" + std::to_string(w) + "r" + std::to_string(r)) +
                     ".reg '" + kTreeKey + "'\n";
        kvtest::WriteFileBytes(dir.File("batch" + std::to_string(w)), batch);
    }
    // Sized before the threads start: each writes only its own element, so no lock is needed and
    // nothing reallocates under them.
    std::vector<kvrel::ToolRun> runs(kWorkers);
    std::vector<std::thread> starters;
    for (int w = 0; w < kWorkers; ++w)
        starters.emplace_back([&, w] {
            runs[w] = kvrel::RunTool(
                kvrel::OnStore(store, {"batch", dir.File("batch" + std::to_string(w))}), env);
        });
    // The results may be read only after every join, and a std::thread destroyed while still
    // joinable would end the test process.
    for (std::thread& starter : starters)
        starter.join();

    for (int w = 0; w < kWorkers; ++w) {
        SCOPED_TRACE("process " + std::to_string(w));
        EXPECT_EQ(runs[w].exitCode, 0) << runs[w].err;
        EXPECT_EQ(runs[w].err, "");
        std::istringstream lines(runs[w].out);
        // The key count after the prefix is left open, because it depends on which tree the export
        // met.
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line == "import: result 0, last error 0" ||
                        line.rfind("reg export: result 0, keys ", 0) == 0)
                << line;
        for (int r = 0; r < kRounds; ++r) {
            const std::string file =
                dir.File("w" + std::to_string(w) + "r" + std::to_string(r) + ".reg");
            const std::string bytes = kvtest::ReadFileBytes(file);
            // Another worker may import between this worker's import and its export, so any
            // recorded state is accepted, not just that of tree (w + r) % kTrees.
            EXPECT_EQ(states.count(bytes), 1u) << file << " shows no import's tree whole";
        }
    }
}

}  // namespace
