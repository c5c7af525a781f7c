// The commands of the tool: one row per command in the command table, and the runner that finds
// a command's row, reads its arguments and runs it (from the command line or a batch line).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tool.h"

namespace kvtool {

// A command's words after its name: positional arguments and the values of its options.
struct CommandArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--count" -> "3"

    const std::string* Option(const std::string& name) const {
        auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
    bool Flag(const std::string& name) const { return options.count(name) != 0; }
};

struct Command {
    const char* name;       // "import", "reg export"
    const char* arguments;  // "FILE|- [KEY]"
    size_t min_args;
    size_t max_args;
    std::vector<const char*> options;  // options that take a value, such as "--count"
    bool uses_store;                   // the registry store is opened before the command runs
    bool allowed_in_batch;
    const char* summary;  // one line for the command list
    const char* details;  // the rest of the command's --help
    int (*run)(Tool& tool, const CommandArgs& args);
    std::vector<const char*> flags = {};  // options without a value, such as "--dry-run"
};

const std::vector<Command>& CommandTable();

// Runs the command that words name (the command's name first). Returns its exit status.
int RunCommand(Tool& tool, const std::vector<std::string>& words);

// The tool's --help text.
std::string ToolHelp();

// Prints the usage line of a command, or of the tool when command is null, to stderr, after a
// sentence saying what was wrong; returns the status of bad arguments.
int UsageError(Tool& tool, const Command* command, const std::string& sentence);

// Handlers of the command table.
int RunImport(Tool& tool, const CommandArgs& args);
int RunExport(Tool& tool, const CommandArgs& args);
int RunPlrList(Tool& tool, const CommandArgs& args);
int RunOp(Tool& tool, const CommandArgs& args);
int RunBatch(Tool& tool, const CommandArgs& args);
int RunRegExport(Tool& tool, const CommandArgs& args);
int RunRegImport(Tool& tool, const CommandArgs& args);
int RunListen(Tool& tool, const CommandArgs& args);
int RunCheck(Tool& tool, const CommandArgs& args);

}  // namespace kvtool
