// A call that fails names its file and cause on stderr, after its unchanged result line; so do
// an import that changes nothing for want of a section and exports that leave a file that an
// import cannot use, or no file at all.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Runs the tool against a scratch store and checks the exit status, the result line on stdout and
// the explanation on stderr together, because a result line alone can read as success while
// nothing useful happened. SetUp installs the component that exports depend on, and the last test
// takes it away again. Several tests also compare the registry or the file afterwards, to show
// that a failed call left it alone.
class FailureCauseTest : public StoreTest {
protected:
    // The length 4 is needed in the value below: a std::string built from the literal alone would
    // end at the first zero byte and lose three bytes of the little-endian DWORD 1.
    void SetUp() override {
        // The endpoint-control component, without which an export writes nothing.
        SetValue(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10", u"installed",
                 REG_DWORD, std::string("\x01\x00\x00\x00", 4));
    }
    // Returns the full path, so a case table can create its file in place and expect the same path
    // in the message.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = store.Dir().File(name);
        WriteFileBytes(path, text);
        return path;
    }
};

TEST_F(FailureCauseTest, ImportThatDoesNotLoadNamesTheCause) {
    // Two outer elements and 300 nested ones make 302 levels, above the limit of 256. None is
    // closed, so the text is malformed too, yet the expected cause is the depth.
    std::string deep = "<tallowin_configuration><endpoint_control>";
    for (int i = 0; i < 300; ++i)
        deep += "<g>";
    // The folder has an .xml name, so the message can't come from the extension. The ASSERT stops
    // the test if the folder was not made, as the case would then test a missing file.
    const std::string folder = store.Dir().File("folder.xml");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    struct Case {
        std::string file;
        std::string cause;  // after "FILE"
    };
    // The position in a cause is line and column: cut.xml breaks off in the end tag that starts
    // its fifth line, hence 5:1.
    const Case cases[] = {
        {store.Dir().File("missing.xml"), ": does not exist"},
        {folder, ": is a folder, not a file"},
        {Write("empty.xml", ""), ": is empty: it holds no XML element"},
        {Write("cut.xml",
               "<?xml version=\"1.0\" ?>\n<tallowin_configuration>\n"
               "<endpoint_control>\n<enabled>1</enabled>\n</endpoint_contr"),
         ":5:1: not well-formed XML (Error reading end tag.)"},
        {Write("text.xml", "this is not XML\n"), ": is not XML: it holds no element"},
        {Write("deep.xml", deep), ": nests elements deeper than 256 levels"},
    };
    // Taken after the case table has written its files and before the first run, so one comparison
    // at the end covers all twelve imports.
    const std::string before = Snapshot(HKEY_LOCAL_MACHINE, u"software");
    for (const Case& c : cases) {
        for (const char* command : {"import", "op plr_import"}) {
            SCOPED_TRACE(c.file + " " + command);
            // The operation form is two arguments, op and plr_import, while the result line
            // repeats them joined by a space. That is why the command is kept as one text and
            // split here.
            std::vector<std::string> words = Words(command);
            words.push_back(c.file);
            ToolResult run = RunTool(words);
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.out, std::string(command) + ": result 2, last error 0\n");
            EXPECT_EQ(run.err, "kvconfig: " + c.file + c.cause + "\n");
        }
    }
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software"), before);
}

TEST_F(FailureCauseTest, ImportWithoutASectionSaysItChangedNothing) {
    const std::string file = Write("other.xml",
                                   "<?xml version=\"1.0\" ?>\n"
                                   "<tallowin_configuration>\n<vpn><x>1</x></vpn>\n"
                                   "</tallowin_configuration>\n");
    ToolResult run = RunTool({"import", file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "import: result 0, last error 0\n");
    EXPECT_EQ(run.err, "kvconfig: " + file +
                           ":2: no endpoint_control section: the import changes no setting\n");
}

TEST_F(FailureCauseTest, ExportNamesWhatIsWrongWithItsFile) {
    const std::string folder = store.Dir().File("folder.xml");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    const std::string broken = Write("broken.xml", "<tallowin_configuration><a></b>");
    struct Case {
        std::string file;
        int status;
        std::string err;
    };
    // In broken.xml the root tag fills columns 1 to 24 and the a tag 25 to 27, so the end tag that
    // doesn't match starts at column 28.
    const Case cases[] = {
        {store.Dir().File("no/such/out.xml"), 1,
         ": cannot be written: the folder " + store.Dir().File("no/such") + " does not exist"},
        {folder, 1, ": is a folder, not a file"},
        {broken, 1,
         ":1:28: not well-formed XML (Error reading end tag.); the export adds its section only "
         "to a file that loads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ToolResult run = RunTool({"export", c.file});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "export: result -1\n");
        EXPECT_EQ(run.err, "kvconfig: " + c.file + c.err + "\n");
    }
    // The export must not replace a file it could not load: the user's text stays byte for byte.
    EXPECT_EQ(ReadFileBytes(broken), "<tallowin_configuration><a></b>");
}

TEST_F(FailureCauseTest, ExportIntoAMissingOrEmptyFileSaysHowToStart) {
    for (const char* name : {"missing.xml", "empty.xml"}) {
        SCOPED_TRACE(name);
        const std::string file = store.Dir().File(name);
        // The empty case holds a single newline, not zero bytes; missing.xml is left for the
        // export to create.
        if (std::string(name) == "empty.xml")
            WriteFileBytes(file, "\n");
        ToolResult run = RunTool({"export", file});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "export: result 0\n");
        EXPECT_EQ(run.err, "kvconfig: " + file +
                               ": the file now holds only the endpoint_control section, which an "
                               "import does not read; start with \"kvconfig new " +
                               file + "\"\n");
        // Confirms the warning against the file itself: the export did not add the root element
        // that an import looks for.
        EXPECT_EQ(ReadFileBytes(file).find("<tallowin_configuration"), std::string::npos);
    }
}

TEST_F(FailureCauseTest, ExportThatWritesNothingSaysSo) {
    // A minus sign after the bracket deletes the key in a .reg text, which undoes what SetUp
    // installed. The text goes in through standard input, named by the dash.
    RunTool({"reg", "import", "-"},
            "Windows Registry Editor Version 5.00\n\n"
            "[-HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\components\\10]\n");
    const std::string file = Write("base.xml", "<tallowin_configuration/>\n");
    ToolResult run = RunTool({"export", file});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "kvconfig: " + file +
                           ": not written: the endpoint-control component is not installed, so "
                           "there is nothing to export\n");
    // The installer export prints result 0 here as well, but the tool exits with 73, where the
    // plain export above exits with 0. Its message names two possible causes and points to the
    // log.
    ToolResult installer = RunTool({"op", "export-install", file});
    EXPECT_EQ(installer.status, 73);
    EXPECT_EQ(installer.out, "op export-install: result 0\n");
    EXPECT_EQ(installer.err, "kvconfig: " + file +
                                 ": not written: the endpoint-control component is not "
                                 "installed, or the save failed (the log says why)\n");
    // Checked after both exports, so neither may have touched the file.
    EXPECT_EQ(ReadFileBytes(file), "<tallowin_configuration/>\n");
}

}  // namespace
}  // namespace kvtest
