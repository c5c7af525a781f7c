// The tool's command line: bad arguments give a sentence, the usage line and status 64;
// --help gives each command's usage on stdout; the global options select the store and the
// password file.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Runs the built tool as a separate process and compares its exit status, stdout and stderr with
// what a user should see. Two tables drive the parameterised suites for bad arguments and for
// help: a row's line is split by Words, handed to RunTool, and the captured streams are searched
// for the row's text. The fixtures built on StoreTest take their file paths from its scratch
// store, while the ToolHelpTest cases need no store. GlobalOptionsTest puts options ahead of the
// command word and then looks at which store or password file the tool went to.
struct BadArguments {
    const char* line;    // the arguments, split at blanks ("" for none)
    const char* reason;  // what stderr must say
};

// A reason is the whole rest of its line: the test puts "kvconfig: " before it and a newline after
// it. For "listen --count 2x" stderr must hold the line "kvconfig: --count needs a whole number
// above 0, not 2x", so a row that gives only the start of a message fails.
const BadArguments kBadArguments[] = {
    {"", "no command given"},
    {"frobnicate", "unknown command frobnicate"},
    {"import", "import needs FILE|-"},
    {"import a.xml b.xml", "too many arguments for import"},
    {"export", "export needs FILE"},
    {"plr-list list.xml", "plr-list needs FILE TEXT"},
    {"op import_plr_list", "op needs WORD TEXT"},
    {"batch", "batch needs FILE|-"},
    {"reg", "reg needs export, import, query, add or delete"},
    {"reg copy a.reg", "unknown command reg copy"},
    {"reg export", "reg export needs FILE|- [KEY]"},
    {"reg export - software extra", "too many arguments for reg export"},
    {"reg import a.reg b.reg", "too many arguments for reg import"},
    {"import --force a.xml", "unknown option --force for import"},
    {"listen extra", "too many arguments for listen"},
    {"listen --count", "the option --count needs a value"},
    {"listen --count 0", "--count needs a whole number above 0, not 0"},
    {"listen --count 2x", "--count needs a whole number above 0, not 2x"},
    {"listen --timeout -1", "--timeout needs a number of seconds, not -1"},
    {"listen --timeout=soon", "--timeout needs a number of seconds, not soon"},
    {"--registry", "the option --registry needs a value"},
    {"--registry= reg export -", "the option --registry needs a non-empty value"},
    {"--verbose import a.xml", "unknown option --verbose"},
    // There is no way to give a password as an argument.
    {"--password hunter2 import a.xml", "unknown option --password"},
};

// StoreTest already brings the ::testing::Test base, so the row comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class BadArgumentsTest : public StoreTest, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(BadArgumentsTest, PrintsReasonAndUsageAndExits64) {
    ToolResult run = RunTool(Words(GetParam().line));
    EXPECT_EQ(run.status, 64);
    // The newline at the end makes sure that nothing follows the reason on its line.
    EXPECT_NE(run.err.find(std::string("kvconfig: ") + GetParam().reason + "\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("usage: kvconfig"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    // Checked for all rows, but it matters for the --password one: the message may name the
    // option, yet the word after it must not reach stderr, where it could end up in a log.
    EXPECT_EQ(run.err.find("hunter2"), std::string::npos) << "an argument was echoed";
}

// Without this instantiation the rows would not run. The tests are named by the row's index, so
// inserting a row in the middle renumbers the ones after it.
INSTANTIATE_TEST_SUITE_P(Table, BadArgumentsTest, ::testing::ValuesIn(kBadArguments));

// The usage text is searched for as a substring of stdout, so a row may give just the start of a
// line. The "-h" row uses this to pick one entry out of the general help's command list.
struct HelpCase {
    const char* line;
    const char* usage;  // a line that stdout must hold
};

// The word reg alone is no complete command, so its help has to show the usage of its subcommands;
// the row looks for the one of reg import.
const HelpCase kHelpCases[] = {
    {"--help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] COMMAND "
     "ARGS..."},
    {"-h", "  reg import FILE|-"},
    {"import --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] import FILE"},
    {"export -h",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] export FILE"},
    {"plr-list --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] plr-list FILE "
     "TEXT"},
    {"op --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] op WORD TEXT"},
    {"batch --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] batch FILE|-"},
    {"reg export --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] reg export "
     "FILE|- [KEY]"},
    {"reg import --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] reg import "
     "FILE|-"},
    {"reg --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] reg import "
     "FILE|-"},
    {"listen --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] listen "
     "[--count N] [--timeout S]"},
    // Help wins over missing or extra arguments.
    {"import a.xml b.xml --help",
     "usage: kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded] import FILE"},
};

class HelpTest : public StoreTest, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpTest, PrintsUsageOnStdoutAndExits0) {
    ToolResult run = RunTool(Words(GetParam().line));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(GetParam().usage), std::string::npos) << run.out;
    // The last row has one file too many, which without --help is status 64 and a complaint on
    // stderr. An empty stderr shows that help was chosen before the arguments were counted.
    EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Table, HelpTest, ::testing::ValuesIn(kHelpCases));

// Each entry is searched with a newline and two blanks before it and a blank after it. "import
// FILE|-" is therefore not satisfied by the "reg import FILE|-" line, nor "export FILE" by a
// longer "export FILE|-".
TEST(ToolHelpTest, ListsEveryCommandAndTheExitStatuses) {
    ToolResult run = RunTool({"--help"});
    for (const char* command :
         {"import FILE|-", "export FILE", "plr-list FILE TEXT", "op WORD TEXT", "batch FILE|-",
          "reg export FILE|- [KEY]", "reg import FILE|-", "listen [--count N] [--timeout S]",
          "new FILE", "help [COMMAND]"})
        EXPECT_NE(run.out.find("\n  " + std::string(command) + " "), std::string::npos) << command;
    EXPECT_NE(run.out.find("Exit status"), std::string::npos);
    EXPECT_NE(run.out.find("KVCONFIG_PASSWORD"), std::string::npos);
}

// The same help is asked for in two ways and the outputs are compared with each other, so the
// wording can change without touching this test. For "reg export" the two calls are "help reg
// export" and "reg export --help".
TEST(ToolHelpTest, HelpCommandIsTheCommandsOwnHelp) {
    for (const char* name : {"import", "check", "reg export", "new", "help"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> help = {"help"};
        std::vector<std::string> own = Words(name);
        for (const std::string& word : own)
            help.push_back(word);
        // Added after the loop has copied the command's words; earlier, --help would end up in the
        // other call as well.
        own.push_back("--help");
        ToolResult by_help = RunTool(help);
        EXPECT_EQ(by_help.status, 0);
        EXPECT_EQ(by_help.out, RunTool(own).out);
    }
    EXPECT_EQ(RunTool({"help"}).out, RunTool({"--help"}).out);
    ToolResult unknown = RunTool({"help", "frobnicate"});
    // A name that is no command is a usage error, not a reason to fall back to the general help.
    EXPECT_EQ(unknown.status, 64);
    EXPECT_NE(unknown.err.find("kvconfig: no command is named frobnicate\n"), std::string::npos);
}

TEST(ToolHelpTest, VersionIsTheProjectsVersion) {
    ToolResult run = RunTool({"--version"});
    EXPECT_EQ(run.status, 0);
    // The version comes from the build through a macro, so the test follows it. Full equality also
    // rules out further lines on stdout.
    EXPECT_EQ(run.out, std::string("kvconfig ") + KV_PROJECT_VERSION + "\n");
}

class GlobalOptionsTest : public StoreTest {
protected:
    // Writes a minimal .reg file into the scratch folder and returns its path: the header, one key
    // below HKEY_LOCAL_MACHINE and the DWORD v = 1. The key goes in as given, with single
    // backslashes, so "software\\elsewhere" in C++ gives the line
    // [HKEY_LOCAL_MACHINE\software\elsewhere].
    std::string WriteRegFile(const std::string& name, const std::string& key) {
        std::string path = store.Dir().File(name);
        WriteFileBytes(path, "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\" + key +
                                 "]\n\"v\"=dword:00000001\n");
        return path;
    }
};

TEST_F(GlobalOptionsTest, RegistrySelectsTheStoreForEveryCommand) {
    KVTEST_LINUX_ONLY("--registry selects the Linux store; on Windows the tool refuses it");
    const std::string other = store.Dir().File("other.db");
    const std::string file = WriteRegFile("a.reg", "software\\elsewhere");
    // The option must work with its value as the next argument and with the value after an equals
    // sign.
    for (const char* form : {"split", "joined"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> registry = std::string(form) == "split"
                                                ? std::vector<std::string>{"--registry", other}
                                                : std::vector<std::string>{"--registry=" + other};
        // Takes the words by value and puts the option in front of them, because a global option
        // comes before the command.
        auto with = [&](std::vector<std::string> words) {
            words.insert(words.begin(), registry.begin(), registry.end());
            return words;
        };
        ASSERT_EQ(RunTool(with({"reg", "import", file})).status, 0);
        ToolResult there = RunTool(with({"reg", "export", "-", "software\\elsewhere"}));
        EXPECT_EQ(there.status, 0) << there.err;
        EXPECT_NE(there.out.find("\"v\"=dword:00000001"), std::string::npos);
    }
    // The store of KVCONFIG_REGISTRY was not touched, not even made.
    ToolResult here = RunTool({"reg", "export", "-", "software\\elsewhere"});
    // An export with no --registry falls back to the store of the environment and finds no file
    // there. It reports that and does not create an empty store.
    EXPECT_EQ(here.status, 66);
    EXPECT_EQ(here.err, "kvconfig: no registry store at " + store.StorePath() + "\n");
}

#ifdef _WIN32
// Windows has no store to choose: the option is refused in one line, and nothing is done.
TEST_F(GlobalOptionsTest, RegistryIsRefusedInOneLineOnWindows) {
    const std::string file = WriteRegFile("a.reg", "software\\elsewhere");
    ToolResult run = RunTool({"--registry", store.Dir().File("x.db"), "reg", "import", file});
    EXPECT_EQ(run.status, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "kvconfig: --registry is for the Linux store; on Windows the real registry "
              "is used\n");
    // The same key is now looked for in the real registry; status 66 shows that the refused import
    // did not write it.
    EXPECT_EQ(RunTool({"reg", "export", "-", "software\\elsewhere"}).status, 66);
}
#endif

TEST_F(GlobalOptionsTest, StoreThatCannotBeOpenedIsOneLineAndStatusAbove63) {
    KVTEST_LINUX_ONLY("a store file that cannot be opened; Windows has the registry itself");
    // A path below a regular file cannot be opened whoever runs the test. Permission bits would
    // not do, since root passes over them.
    const std::string plain = store.Dir().File("plain");
    WriteFileBytes(plain, "not a folder");
    const std::string inside = plain + "/registry.db";
    // The input files named here are not created by the test. The error must still be about the
    // store, so the store has to be opened before the input is read.
    for (const char* command : {"reg export -", "reg import x.reg", "import x.xml"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> words = {"--registry", inside};
        for (const std::string& word : Words(command))
            words.push_back(word);
        ToolResult run = RunTool(words);
        EXPECT_GE(run.status, 64);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(inside), std::string::npos) << run.err;
        // Exactly one newline means one message: no usage text and no second complaint about the
        // input file.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

TEST_F(GlobalOptionsTest, PasswordFileThatCannotBeReadNamesTheFile) {
    const std::string missing = store.Dir().File("missing-password");
    ToolResult run = RunTool({"--password-file", missing, "export", store.Dir().File("a.xml")});
    EXPECT_EQ(run.status, 66);
    EXPECT_EQ(run.err, "kvconfig: cannot read the password file " + missing +
                           ": No such file or directory\n");

    // The byte 0xFF cannot occur anywhere in UTF-8, so the file can be read but its content is
    // refused. That is bad data, status 65, where the missing file above gave 66.
    const std::string binary = store.Dir().File("binary-password");
    WriteFileBytes(binary, "\xff\xfe\x00secret\n");
    run = RunTool({"--password-file", binary, "export", store.Dir().File("a.xml")});
    EXPECT_EQ(run.status, 65);
    EXPECT_EQ(run.err, "kvconfig: the password file " + binary + " does not hold UTF-8 text\n");
}

}  // namespace
}  // namespace kvtest
