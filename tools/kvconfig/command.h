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

// An option that takes a value: its name and the word that stands for the value in the usage.
struct ValueOption {
    const char* name;   // "--count"
    const char* value;  // "N"
};

// What a command does with the registry store before it runs.
enum class StoreUse {
    kNone,   // nothing: the command opens it itself if it needs it, or never
    kRead,   // opens an existing store; a missing one is reported, never created
    kWrite,  // opens the store, creating its file on first use
};

struct Command {
    const char* name;       // "import", "reg export"
    const char* arguments;  // the positional arguments: "FILE|- [KEY]"
    size_t min_args;
    size_t max_args;
    std::vector<ValueOption> options;  // options that take a value, such as "--count N"
    StoreUse store;
    bool allowed_in_batch;
    const char* summary;  // one line for the command list
    const char* details;  // the rest of the command's --help
    int (*run)(Tool& tool, const CommandArgs& args);
    std::vector<const char*> flags = {};  // options without a value, such as "--dry-run"
    // Refuses arguments that do not go together before the store is opened; returns 0, or
    // the status of the failure it printed. Null: any arguments the row allows.
    int (*validate)(Tool& tool, const CommandArgs& args) = nullptr;
    // The arguments are reg.exe's switches (/v NAME, -f, ...), read by the command itself: every
    // word but --help reaches it as a positional argument.
    bool own_switches = false;
};

// Every command of the tool. Its rows are the one source of the command synopses: --help is
// made from them, and a test holds README and the manual page to them.
const std::vector<Command>& CommandTable();

// A command's name and arguments with its options: "check FILE|- [--mode MODE]".
std::string Synopsis(const Command& command);

// The row of a command's name ("reg export"); null for none.
const Command* FindCommandNamed(const std::string& name);

// Runs the command that words name (the command's name first). Returns its exit status.
int RunCommand(Tool& tool, const std::vector<std::string>& words);

// The tool's --help text.
std::string ToolHelp();

// A command's --help text.
std::string CommandHelp(const Command& command);

// Prints the usage line of a command, or of the tool when command is null, to stderr, after a
// sentence saying what was wrong; returns the status of bad arguments.
int UsageError(Tool& tool, const Command* command, const std::string& sentence);

// Handlers of the command table.
int RunImport(Tool& tool, const CommandArgs& args);
int RunExport(Tool& tool, const CommandArgs& args);
int RunPlrList(Tool& tool, const CommandArgs& args);
int RunOp(Tool& tool, const CommandArgs& args);
int ValidateImport(Tool& tool, const CommandArgs& args);
int ValidateOp(Tool& tool, const CommandArgs& args);
int RunBatch(Tool& tool, const CommandArgs& args);
int RunRegExport(Tool& tool, const CommandArgs& args);
int RunRegImport(Tool& tool, const CommandArgs& args);
int RunListen(Tool& tool, const CommandArgs& args);
int RunCheck(Tool& tool, const CommandArgs& args);
int RunNew(Tool& tool, const CommandArgs& args);
int RunExplain(Tool& tool, const CommandArgs& args);
int RunHelp(Tool& tool, const CommandArgs& args);
int RunRegQuery(Tool& tool, const CommandArgs& args);
int RunRegAdd(Tool& tool, const CommandArgs& args);
int RunRegDelete(Tool& tool, const CommandArgs& args);

}  // namespace kvtool
