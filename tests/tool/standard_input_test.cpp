// "-" is standard input for every file the tool reads: import, check and the import words of
// op read it as they read a file; the files the library writes into refuse it.
#include <string>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const std::u16string kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
const std::string kConfig =
    "<?xml version=\"1.0\" ?>\n<tallowin_configuration><endpoint_control>"
    "<enable_dns_cache>1</enable_dns_cache>"
    "</endpoint_control></tallowin_configuration>\n";

class StandardInputTest : public StoreTest {
protected:
    // Makes sure the software key is there, so the refusal test compares two real snapshots and
    // not "(no key)" with itself.
    void SetUp() override { CreateKey(HKEY_LOCAL_MACHINE, u"software"); }
};

TEST_F(StandardInputTest, ImportsReadItAsTheyReadAFile) {
    const std::string file = store.Dir().File("config.xml");
    WriteFileBytes(file, kConfig);
    ASSERT_EQ(RunTool({"import", file}).status, 0);
    const std::string from_file = Snapshot(HKEY_LOCAL_MACHINE, kEsnac);
    // Without this check the comparisons below could pass on two snapshots that both lack the
    // setting.
    ASSERT_NE(from_file.find("enable_dns_cache"), std::string::npos) << from_file;

    for (const char* line : {"import -", "op import_plr_list -"}) {
        SCOPED_TRACE(line);
        // Deletes the key that the previous import filled, using the minus form of a .reg section.
        // Otherwise an import that wrote nothing would still match from_file.
        RunTool({"reg", "import", "-"},
                "Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\software\\"
                "Quillmar\\Tallowin\\KV_ESNAC]\n");
        ToolResult run = RunTool(Words(line), kConfig);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kEsnac), from_file);
    }
}

TEST_F(StandardInputTest, CheckNamesItStandardInput) {
    // Neither element is closed, so the text ends inside <a> and cannot be well-formed.
    ToolResult run = RunTool({"check", "-"}, "<tallowin_configuration>\n<a>\n");
    EXPECT_EQ(run.status, 2);
    // rfind with position 0 matches at the start of the text or not at all, so this is a "starts
    // with" check.
    EXPECT_EQ(run.out.rfind("standard input:", 0), 0u) << run.out;
    EXPECT_NE(run.out.find("not well-formed XML"), std::string::npos) << run.out;
}

TEST_F(StandardInputTest, FilesTheLibraryWritesIntoRefuseIt) {
    // Taken once before the loop and compared once after it, so a change made under software by
    // one of the three refused commands shows up at the end.
    const std::string before = Snapshot(HKEY_LOCAL_MACHINE, u"software");
    for (const char* line : {"export -", "plr-list - a;b", "op export-install -"}) {
        SCOPED_TRACE(line);
        ToolResult run = RunTool(Words(line));
        EXPECT_EQ(run.status, 64);
        EXPECT_NE(run.err.find("writes into a file by its name; \"-\" (standard output) is not "
                               "one\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software"), before);
}

}  // namespace
}  // namespace kvtest
