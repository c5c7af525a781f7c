// batch: commands one per line in one process; words split as a POSIX shell splits them; each
// line prints its own result; the exit status is the highest of the lines'.
#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Feeds batch text to the tool, on standard input or from a file, and checks what the commands in
// it print and which status the whole run ends with. The word-splitting table has no direct view
// of the tool's parser: each row exports a key that does not exist and reads the split word back
// from the error message. BatchTest covers what concerns several lines: order, line numbers, going
// on after a failure, the combined status, unclosed quotes, and the limits on nesting and on
// standard input.
struct SplitCase {
    const char* line;  // the KEY word of "reg export - KEY", as written in the batch
    const char* word;  // the word the tool received
};

// The tool names the KEY it could not find, so a missing key shows the word exactly.
const SplitCase kSplitCases[] = {
    {"plain", "plain"},
    {"back\\ slash\\ blank", "back slash blank"},
    {"'single quoted'", "single quoted"},
    {"\"double quoted\"", "double quoted"},
    {"'a\\b keeps \" and \\ too'", "a\\b keeps \" and \\ too"},
    {"\"a\\b \\\" \\\\ \\$ \\` stays\"", "a\\b \" \\ $ ` stays"},
    {"\"$HOME and `date` stay\"", "$HOME and `date` stay"},
    {"joined'one'\"two\"three", "joinedonetwothree"},
    {"'it'\\''s'", "it's"},
    {"a#b", "a#b"},
    {"tabs\\\tand\\ blanks", "tabs\tand blanks"},
    {"'#not a comment'", "#not a comment"},
    {"x   # a comment after the word", "x"},
    {"'a\nb'", "a\nb"},
    {"\"c\nd\"", "c\nd"},
    {"con\\\ntinued", "continued"},
    {"\"con\\\ntinued\"", "continued"},
    {"a\\\\b", "a\\b"},
    {"\u00fcml\u00e4ut", "\u00fcml\u00e4ut"},
};

class WordSplitTest : public StoreTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(WordSplitTest, WordReachesTheCommandAsAShellWouldPassIt) {
    CreateKey(HKEY_LOCAL_MACHINE, u"software");  // reg export reads a store that exists
    // The row's text is pasted in as raw batch source. For 'it'\''s' the splitter joins a quoted
    // "it", an escaped quote and a quoted "s" into the one word it's; for a backslash before a
    // newline both characters vanish and con, tinued become continued.
    ToolResult run = RunTool({"batch", "-"}, std::string("reg export - ") + GetParam().line + "\n");
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err,
              std::string("kvconfig: standard input line 1: the key HKEY_LOCAL_MACHINE\\") +
                  GetParam().word + " does not exist\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WordSplitTest, ::testing::ValuesIn(kSplitCases));

class BatchTest : public StoreTest {
protected:
    // Writes a file into the scratch folder and returns its full path, ready to be placed in a
    // batch or passed as an argument.
    std::string Write(const std::string& name, const std::string& text) {
        std::string path = store.Dir().File(name);
        WriteFileBytes(path, text);
        return path;
    }
};

TEST_F(BatchTest, EmptyQuotesAreAnEmptyWord) {
    // "" is the root itself, which exists: reg query lists the root's subkeys (one level, so
    // no more of the machine's registry is read than its top keys). Two words stay two even
    // when both are empty.
    CreateKey(HKEY_LOCAL_MACHINE, u"software");
    ToolResult run = RunTool({"batch", "-"}, "reg query ''\nreg query '' \"\"\n");
    std::string lower = run.out;
    // Key names may come back in another letter case from a real registry, so the comparison is
    // made in lower case. The cast to unsigned char is needed because tolower is undefined for
    // negative char values.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 can match only at the start, so this is a "begins with" test: the
    // output opens with an empty line and then the first subkey.
    EXPECT_EQ(lower.rfind("\nhkey_local_machine\\", 0), 0u) << run.out;
    EXPECT_NE(lower.find("\nhkey_local_machine\\software\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err.find("line 1:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("line 2: one key only:  and \n"), std::string::npos) << run.err;
}

TEST_F(BatchTest, RunsLinesInOrderSkippingBlanksAndCommentsAndNamesEachLine) {
    const std::string reg = Write("a.reg",
                                  "Windows Registry Editor Version 5.00\n\n"
                                  "[HKEY_LOCAL_MACHINE\\software\\batch]\n\"v\"=dword:7\n");
    // The blank in the name makes the quotes in the batch necessary; without them the path would
    // become two words.
    const std::string out = store.Dir().File("out file.reg");
    const std::string batch = Write("commands.txt",
                                    "# set up\n"
                                    "\n"
                                    "   # indented comment\n"
                                    "reg import '" +
                                        reg +
                                        "'\r\n"
                                        "reg export \\\n"
                                        "  '" +
                                        out +
                                        "' software\\\\batch\n"
                                        "reg export - software\\\\missing\n"
                                        "reg frobnicate\n"
                                        "reg export - software\\\\batch\n");
    ToolResult run = RunTool({"batch", batch});
    EXPECT_EQ(run.status, 66) << "the highest status of the lines";
    // The results stand in the order of the lines, and the last export still runs after two
    // failures. An export to "-" prints the registry text itself with no result line, while one to
    // a file prints its counts. The value was written as dword:7 and comes back padded to eight
    // digits.
    EXPECT_EQ(run.out,
              "reg import: result 0, keys 1, values 1, deleted 0\n"
              "reg export: result 0, keys 1, values 1\n"
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\software\\batch]\n\"v\"=dword:00000007\n\n");
    EXPECT_EQ(run.err, "kvconfig: " + batch +
                           " line 7: the key HKEY_LOCAL_MACHINE\\software\\missing "
                           "does not exist\n"
                           "kvconfig: " +
                           batch +
                           " line 8: unknown command reg frobnicate\n"
                           "usage: kvconfig [--registry PATH] [--password-file FILE] "
                           "[--allow-undecoded] COMMAND ARGS... "
                           "(kvconfig --help lists them)\n");
    // The exported file is UTF-16LE, unlike the text on stdout, so the eight characters v"=dword
    // are looked for as 16 bytes. The length is given because the literal holds zeros, at the
    // first of which a plain C string would end.
    EXPECT_NE(ReadFileBytes(out).find(std::string("v\0\"\0=\0d\0w\0o\0r\0d\0", 16)),
              std::string::npos);
}

TEST_F(BatchTest, StatusIsTheHighestOfTheLines) {
    const std::string good = Write("good.reg", "Windows Registry Editor Version 5.00\n");
    const std::string bad = Write("bad.reg", "not a reg file\n");
    // The failing line stands first, in the middle or last, so neither "first status" nor "last
    // status" would pass. The third row gives 0, 66 and 65 and ends with 66; the fourth gives 65
    // and then 64 for an import without a file, and ends with 65.
    const struct {
        std::string lines;
        int status;
    } cases[] = {
        {"reg import " + good + "\nreg import " + good + "\n", 0},
        {"reg import " + bad + "\nreg import " + good + "\n", 65},
        {"reg import " + good + "\nreg export - nothing\nreg import " + bad + "\n", 66},
        {"reg import " + bad + "\nimport\n", 65},
        {"# only comments\n\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        EXPECT_EQ(RunTool({"batch", "-"}, c.lines).status, c.status);
    }
}

TEST_F(BatchTest, UnclosedQuoteIsRefusedWithTheLineWhereItsCommandBegan) {
    // The first command's single quote closes two lines on; the second command never closes
    // its double quote.
    CreateKey(HKEY_LOCAL_MACHINE, u"software");
    ToolResult run = RunTool({"batch", "-"}, "reg export - 'a\n\nb'\nreg export - \"c\nd\n");
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err,
              "kvconfig: standard input line 1: the key HKEY_LOCAL_MACHINE\\a\n\nb does not "
              "exist\n"
              "kvconfig: standard input line 4: a double quote is not closed\n");
    // The empty first line and the indentation show that counting begins with the input, not with
    // the first command.
    ToolResult single = RunTool({"batch", "-"}, "\n  reg export - 'a\n");
    EXPECT_EQ(single.status, 65);
    EXPECT_EQ(single.err, "kvconfig: standard input line 2: a single quote is not closed\n");
}

TEST_F(BatchTest, BatchCannotNestAndStandardInputIsReadOnce) {
    const std::string inner = Write("inner.txt", "reg export - x\n");
    ToolResult run = RunTool({"batch", "-"}, "batch " + inner + "\nreg import -\n");
    // The inner batch would export a missing key and give 66 if it ran, so 64 also shows that it
    // did not. The second line is refused because the batch itself is being read from standard
    // input.
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("standard input line 1: batch cannot run inside a batch"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("standard input line 2: standard input is already in use"),
              std::string::npos)
        << run.err;
}

TEST_F(BatchTest, MissingBatchFileIsStatus66) {
    const std::string missing = store.Dir().File("none.txt");
    ToolResult run = RunTool({"batch", missing});
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err,
              "kvconfig: cannot read the batch file " + missing + ": No such file or directory\n");
}

}  // namespace
}  // namespace kvtest
