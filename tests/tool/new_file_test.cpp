// new writes the skeleton that an export fills and an import reads, and never overwrites.
#include <string>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Checks the tool's exact messages, exit codes and file bytes, then uses the file in a full round
// trip. In that trip the order matters: the value is set to 7 and exported, then overwritten with
// 99, so that it takes the import to bring 7 back. The test process changes the registry directly,
// and the tool has to see those changes from a process of its own.
const char kSkeleton[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<tallowin_configuration>\n"
    "</tallowin_configuration>\n";

class NewFileTest : public StoreTest {};

TEST_F(NewFileTest, WritesTheSkeletonAndRefusesAFileThatExists) {
    const std::string file = store.Dir().File("new.xml");
    ToolResult made = RunTool({"new", file});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "new: wrote " + file + "\n");
    EXPECT_EQ(ReadFileBytes(file), kSkeleton);

    // Content other than the skeleton is needed here: a rewrite of the same bytes would go
    // unnoticed.
    WriteFileBytes(file, "mine");
    ToolResult again = RunTool({"new", file});
    EXPECT_EQ(again.status, 73);
    EXPECT_EQ(again.err, "kvconfig: " + file + " exists; new leaves it as it is\n");
    EXPECT_EQ(ReadFileBytes(file), "mine");

    ToolResult nowhere = RunTool({"new", store.Dir().File("no/such/folder.xml")});
    EXPECT_EQ(nowhere.status, 73);
    EXPECT_EQ(nowhere.err, "kvconfig: cannot write " + store.Dir().File("no/such/folder.xml") +
                               ": No such file or directory\n");
}

// new, then export into it, then import it into a registry that lost a value: the value is
// back as it was.
TEST_F(NewFileTest, NewThenExportThenImportRestoresAValue) {
    const std::u16string esnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
    // The length is given because the bytes hold zeros; without it the string would end after the
    // first byte.
    SetValue(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10", u"installed",
             REG_DWORD, std::string("\x01\x00\x00\x00", 4));
    SetValue(HKEY_LOCAL_MACHINE, esnac, u"alert_threshold", REG_DWORD,
             std::string("\x07\x00\x00\x00", 4));
    // The 4 is the type REG_DWORD; the data follows as hex bytes, low byte first, so 99 is
    // 63000000.
    const std::string value = "[software\\Quillmar\\Tallowin\\KV_ESNAC] alert_threshold = 4:";
    const std::string file = store.Dir().File("round.xml");
    ASSERT_EQ(RunTool({"new", file}).status, 0);
    ToolResult exported = RunTool({"export", file});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.err, "");  // a file made by new needs no warning

    SetValue(HKEY_LOCAL_MACHINE, esnac, u"alert_threshold", REG_DWORD,
             std::string("\x63\x00\x00\x00", 4));
    // Without this check the last one could pass on a value that was never changed.
    ASSERT_NE(Snapshot(HKEY_LOCAL_MACHINE, esnac).find(value + "63000000\n"), std::string::npos);
    ToolResult imported = RunTool({"import", file});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    EXPECT_NE(Snapshot(HKEY_LOCAL_MACHINE, esnac).find(value + "07000000\n"), std::string::npos)
        << Snapshot(HKEY_LOCAL_MACHINE, esnac);
}

}  // namespace
}  // namespace kvtest
