// new writes the skeleton that an export fills and an import reads, and never overwrites.
#include <string>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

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

}  // namespace
}  // namespace kvtest
