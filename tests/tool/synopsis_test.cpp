// The command table is the one source of the command synopses: the list of kvconfig --help, the
// command block of README and the command headings of the manual page must say the same, in the
// same order, and the bash completion offers what the table holds.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const std::string kSourceDir = std::string(KV_TEST_FIXTURES) + "/../../";

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "  SYNOPSIS  summary" -> "SYNOPSIS": two blanks (or the line's end) end the synopsis.
std::string SynopsisOf(const std::string& line) {
    return line.substr(2, line.find("  ", 2) - 2);
}

// The synopses of the list of kvconfig --help.
std::vector<std::string> HelpSynopses() {
    ToolResult run = RunTool({"--help"});
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> synopses;
    bool in_list = false;
    for (const std::string& line : Lines(run.out)) {
        if (line == "Commands:")
            in_list = true;
        else if (line.empty())
            in_list = false;
        else if (in_list && line[2] != ' ')  // not a summary on a line of its own
            synopses.push_back(SynopsisOf(line));
    }
    return synopses;
}

// The indented lines of README's block under its heading of the tool.
std::vector<std::string> ReadmeSynopses() {
    std::string readme = ReadText(kSourceDir + "README.md");
    size_t section = readme.find("## The tool `kvconfig`");
    EXPECT_NE(section, std::string::npos);
    size_t open = readme.find("```\n", section) + 4;
    size_t close = readme.find("```", open);
    std::vector<std::string> synopses;
    for (const std::string& line : Lines(readme.substr(open, close - open)))
        if (line.compare(0, 2, "  ") == 0 && line[2] != ' ')
            synopses.push_back(SynopsisOf(line));
    return synopses;
}

// The words of a roff request line, a quoted word kept whole.
std::vector<std::string> RoffWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = line.find(' ');
    while (i != std::string::npos && i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            word = line.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? end : end + 1;
        } else {
            size_t end = line.find(' ', i);
            word = line.substr(i, end == std::string::npos ? end : end - i);
            i = end;
        }
        words.push_back(word);
    }
    return words;
}

// The text a font request line shows: font escapes dropped, \- and \e as their characters.
std::string RoffText(const std::string& line) {
    const std::string request = line.substr(0, line.find(' '));
    const bool alternating = request.size() == 3;  // .BR, .BI, .IR, .RB, ...
    std::string joined;
    for (const std::string& word : RoffWords(line))
        joined += (joined.empty() || alternating ? "" : " ") + word;
    std::string text;
    for (size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] != '\\' || i + 1 == joined.size()) {
            text += joined[i];
            continue;
        }
        char escape = joined[++i];
        if (escape == 'f')
            ++i;  // \fB, \fI, \fR, \fP
        else if (escape == 'e')
            text += '\\';
        else
            text += escape;  // \- and the like
    }
    return text;
}

// The headings of the manual page's commands: the line after each .TP of the section's own
// level (options of a command sit in an .RS block).
std::vector<std::string> ManualSynopses() {
    std::vector<std::string> lines = Lines(ReadText(kSourceDir + "docs/kvconfig.1"));
    std::vector<std::string> synopses;
    bool in_section = false;
    int depth = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.compare(0, 4, ".SH ") == 0)
            in_section = line == ".SH COMMANDS";
        else if (!in_section)
            continue;
        else if (line == ".RS")
            ++depth;
        else if (line == ".RE")
            --depth;
        else if (line == ".TP" && depth == 0 && i + 1 < lines.size())
            synopses.push_back(RoffText(lines[++i]));
    }
    return synopses;
}

TEST(SynopsisTest, ReadmeAndManualPageListTheCommandTable) {
    std::vector<std::string> table = HelpSynopses();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(ReadmeSynopses(), table) << "README's command block differs from kvconfig --help";
    EXPECT_EQ(ManualSynopses(), table) << "docs/kvconfig.1 differs from kvconfig --help";
}

// What the installed completion offers after the words typed so far (the last one partial).
std::string Complete(const std::string& typed) {
    const std::string tool = KV_TOOL_PATH;
    const std::string script = "source '" + kSourceDir +
                               "tools/kvconfig/kvconfig.bash-completion'\n"
                               "COMP_WORDS=(" +
                               typed +
                               ")\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                               "_kvconfig '" +
                               tool +
                               "'\n"
                               "printf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
    ToolResult run = RunProgram("/bin/bash", {"-c", script});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

class CompletionTest : public StoreTest {};

TEST_F(CompletionTest, OffersTheCommandsOptionsAndWordsOfTheTable) {
    KVTEST_LINUX_ONLY("the completion script runs in bash");
    struct Case {
        const char* typed;
        const char* offered;
    };
    const Case cases[] = {
        {"kvconfig ''",
         "batch\ncheck\nexplain\nexport\nhelp\nimport\nlisten\nnew\nop\nplr-list\nreg\n"},
        {"kvconfig --registry r.db re", "reg\n"},
        {"kvconfig reg ''", "export\nimport\n"},
        {"kvconfig --", "--allow-undecoded\n--help\n--password-file\n--registry\n--version\n"},
        {"kvconfig import a.xml --", "--dry-run\n--exit-code\n"},
        {"kvconfig check a.xml --s", "--strict\n"},
        {"kvconfig check --format j", "json\n"},
        {"kvconfig check --mode gateway-", "gateway-ip\n"},
        {"kvconfig op import_i", "import_installer_config\nimport_installer_config+ca\n"},
        {"kvconfig help pl", "plr-list\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Complete(c.typed), c.offered) << c.typed;
}

}  // namespace
}  // namespace kvtest
