// Targets that cannot take what the tool writes (a folder, on Windows a file with the read-only
// attribute) and .reg files that name keys outside the registry's two roots: each call fails as
// it should and leaves the store and the target as they were. (full_target_test.cpp: a read-only
// file and a full disk as Linux makes them.)
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/bad_target_fixture.h"
#include "reliability/reliability_support.h"

namespace {

TEST_F(BadTargetTest, AFolderIsNoFileToImportOrToWrite) {
    const std::string folder = dir.File("folder");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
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
        EXPECT_TRUE(std::filesystem::is_directory(folder));
        EXPECT_EQ(Names(folder), std::vector<std::string>{});
    }
    const kvrel::ToolRun merge = Tool({"reg", "import", folder});
    EXPECT_NE(merge.exitCode, 0);
    EXPECT_FALSE(merge.err.empty());
    ExpectStoreUnchanged();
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

#ifdef _WIN32
// A file with the read-only attribute is not replaced, whoever runs the tool: each export fails
// as Windows' own open for writing does, the file keeps its bytes and its attribute, and the log
// names the step and the reason.
TEST_F(BadTargetTest, AReadOnlyTargetIsLeftAsItWas) {
    const std::string target = dir.File("readonly.xml");
    const std::wstring wideTarget = kvtest_windows::Wide(target.c_str());
    kvtest::WriteFileBytes(target, caller);
    ASSERT_TRUE(SetFileAttributesW(wideTarget.c_str(), FILE_ATTRIBUTE_READONLY));
    std::filesystem::remove(dir.File("KV_CONFIGD.log"));
    const auto names = Names(dir.Path());
    for (const ExportRow& row : ExportsOf(target)) {
        SCOPED_TRACE(row.args[0] + " " + row.args[1]);
        const kvrel::ToolRun run = Tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        EXPECT_EQ(kvtest::ReadFileBytes(target), caller);
        const DWORD attributes = GetFileAttributesW(wideTarget.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
        EXPECT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
        const std::string log = kvtest::ReadFileBytes(dir.File("KV_CONFIGD.log"));
        EXPECT_TRUE(kvrel::Contains(log, "Could not save " + target + ": open: Access denied (5)."))
            << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        std::filesystem::remove(dir.File("KV_CONFIGD.log"));
        EXPECT_EQ(Names(dir.Path()), names) << "a temporary file was left";
    }
    ExpectStoreUnchanged();
    SetFileAttributesW(wideTarget.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

}  // namespace
