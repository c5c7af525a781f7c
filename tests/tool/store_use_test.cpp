// The registry store is made only on purpose: a named store in a folder that does not exist is
// refused by every command that uses the store, reads never make a store, and a store that
// cannot be used is said in words that name its file.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "support/skips.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Gives each test two small input files in the scratch folder: a configuration with one setting,
// and a .reg file that does nothing but create the key x.
class StoreUseTest : public StoreTest {
protected:
    void SetUp() override {
        m_config = store.Dir().File("config.xml");
        WriteFileBytes(m_config,
                       "<tallowin_configuration><endpoint_control><enable_dns_cache>1"
                       "</enable_dns_cache></endpoint_control></tallowin_configuration>");
        m_reg = store.Dir().File("a.reg");
        WriteFileBytes(m_reg, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\x]\n");
    }
    // Every command that uses the store, its file arguments filled in.
    std::vector<std::vector<std::string>> StoreCommands() const {
        // Each row needs at least two words, because the test that loops over them builds its
        // trace label from words[0] and words[1].
        return {{"import", m_config},
                {"import", "--dry-run", m_config},
                {"op", "plr_import", m_config},
                {"export", store.Dir().File("out.xml")},
                {"plr-list", store.Dir().File("list.xml"), "a"},
                {"reg", "import", m_reg},
                {"reg", "export", "-"}};
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    std::string m_config;
    std::string m_reg;
};

TEST_F(StoreUseTest, NamedStoreInAFolderThatIsNotThereIsRefusedAndNothingIsMade) {
    KVTEST_LINUX_ONLY("the registry store file and --registry are the Linux build's");
    const std::string folder = store.Dir().File("no/such");
    const std::string path = folder + "/r.db";
    for (std::vector<std::string> words : StoreCommands()) {
        SCOPED_TRACE(words[0] + " " + words[1]);
        // The option and its path go in front of the command, giving for example "--registry PATH
        // reg export -".
        words.insert(words.begin(), {"--registry", path});
        ToolResult run = RunTool(words);
        EXPECT_EQ(run.status, 66);
        EXPECT_EQ(run.err, "kvconfig: no registry store at " + path + ": the folder " + folder +
                               " does not exist\n");
        EXPECT_EQ(run.out, "");
        // Looks for the topmost missing folder, "no", so a command that made just part of no/such
        // is caught too.
        EXPECT_FALSE(Exists(store.Dir().File("no")));
    }
    // The same through KVCONFIG_REGISTRY.
    ToolResult run = RunTool({"reg", "import", m_reg}, "", {{"KVCONFIG_REGISTRY", path}});
    EXPECT_EQ(run.status, 66);
    EXPECT_FALSE(Exists(store.Dir().File("no")));
}

TEST_F(StoreUseTest, ReadsNeverMakeAStore) {
    KVTEST_LINUX_ONLY("the registry store file and --registry are the Linux build's");
    const std::string path = store.Dir().File("typo.db");
    for (const char* line : {"reg export -", "import --dry-run CONFIG", "check CONFIG",
                             "op import_plr_list --dry-run CONFIG"}) {
        SCOPED_TRACE(line);
        std::vector<std::string> words = {"--registry", path};
        // CONFIG stands for a path known only at run time. It is replaced after the line is split,
        // so a path with a blank in it stays one argument.
        for (const std::string& word : Words(line))
            words.push_back(word == "CONFIG" ? m_config : word);
        ToolResult run = RunTool(words);
        // words[0] and words[1] are --registry and its path, which makes words[2] the command.
        if (words[2] == "check") {
            EXPECT_EQ(run.status, 0) << run.err;  // check never looks at the store
        } else {
            EXPECT_EQ(run.status, 66);
            EXPECT_EQ(run.err, "kvconfig: no registry store at " + path + "\n");
        }
        // Checked within the loop, so the failure names the command that made the file.
        EXPECT_FALSE(Exists(path));
    }
    // A write makes it.
    EXPECT_EQ(RunTool({"--registry", path, "reg", "import", m_reg}).status, 0);
    EXPECT_TRUE(Exists(path));
    // Reads back x, the key that the .reg file has just created in the new store.
    EXPECT_EQ(RunTool({"--registry", path, "reg", "export", "-", "x"}).status, 0);
}

TEST_F(StoreUseTest, StoreThatCannotBeUsedIsSaidInWords) {
    KVTEST_LINUX_ONLY("the registry store file and --registry are the Linux build's");
    const std::string not_db = store.Dir().File("notdb.db");
    // An existing, non-empty file whose content is no store. The same 4096 bytes are expected at
    // the end, which shows that neither the export nor the import changed the file.
    WriteFileBytes(not_db, std::string(4096, 'x'));
    const std::string folder = store.Dir().File("folder.db");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct Case {
        std::string path;
        int status;
        std::string sentence;
    };
    // The two statuses differ on purpose: 74 for a file with the wrong content, 66 for a path that
    // is a folder.
    const Case cases[] = {
        {not_db, 74, "the file " + not_db + " is not a registry store"},
        {folder, 66, "the registry store " + folder + " is a folder, not a file"},
    };
    for (const Case& c : cases) {
        // One command that reads and one that writes, since both must end with the same status and
        // sentence.
        for (const char* command : {"reg export -", "reg import A_REG"}) {
            SCOPED_TRACE(c.path + " " + command);
            std::vector<std::string> words = {"--registry", c.path};
            for (const std::string& word : Words(command))
                words.push_back(word == "A_REG" ? m_reg : word);
            ToolResult run = RunTool(words);
            EXPECT_EQ(run.status, c.status);
            EXPECT_EQ(run.err, "kvconfig: " + c.sentence + "\n");
        }
    }
    EXPECT_EQ(ReadFileBytes(not_db), std::string(4096, 'x'));
}

TEST_F(StoreUseTest, KeyPathTheRegistryRefusesIsAUsageError) {
    // Makes the store first. On Linux an export without one ends with 66, as ReadsNeverMakeAStore
    // expects, and the key path would not be what is tested.
    ASSERT_EQ(RunTool({"reg", "import", m_reg}).status, 0);
    // The path starts with a backslash, so the name before it is empty.
    ToolResult run = RunTool({"reg", "export", "-", "\\software\\x"});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.err,
              "kvconfig: the key \\software\\x has an empty key name in it (a leading or "
              "doubled backslash)\n");
}

TEST_F(StoreUseTest, ReadOnlyStoreIsSaidInWords) {
    KVTEST_LINUX_ONLY("the registry store file and --registry are the Linux build's");
    // The store file has to exist before its permissions can be changed.
    ASSERT_EQ(RunTool({"reg", "import", m_reg}).status, 0);
    // permissions() replaces the whole mode by default, so owner_read leaves no write permission
    // for anyone.
    std::filesystem::permissions(store.StorePath(), std::filesystem::perms::owner_read);
    // Root can open the file for writing whatever its mode, and then the refusal below cannot
    // occur. Append mode makes this probe without truncating the store.
    if (std::ofstream(store.StorePath(), std::ios::app))
        GTEST_SKIP() << "this user (root) writes read-only files";
    ToolResult run = RunTool({"reg", "import", m_reg});
    EXPECT_EQ(run.status, 74);
    EXPECT_EQ(run.err, "kvconfig: the registry store " + store.StorePath() + " is read only\n");
}

}  // namespace
}  // namespace kvtest
