/*
 * Turns the words of a command line or a batch line into one call of a handler, and prints its
 * help from the same rows that drive the call. RunCommand matches the leading words against the
 * table and has ParseArgs sort the rest into positional arguments and options. It then goes
 * through the row's conditions in a fixed order: batch permission, validate, the store, run; a
 * failure at one step ends the command before the next begins. Usage lines, command help and the
 * tool's list share the text that Synopsis builds, so a changed row changes what is accepted and
 * what is printed together.
 */
#include "command.h"

#include <cstdio>
#include <sstream>

#include "exit_status.h"
#include "op_words.h"

namespace kvtool {

namespace {

// The width of the synopses in the command list.
constexpr size_t kSynopsisColumn = 32;

// Stands before the command in usage lines, since these options belong to the tool and not to a
// row: ParseArgs knows none of them. It has no trailing blank; the places that use it add their
// own.
constexpr const char* kGlobalUsage =
    "kvconfig [--registry PATH] [--password-file FILE] [--allow-undecoded]";

}  // namespace

// Built on the first call and kept until the program ends, so the row pointers that the lookups
// hand out stay valid. Row order is the order of the help list and the order in which names are
// tried. A row is filled by position, in the order of Command's fields; the last three may be left
// out, but a row that sets own_switches has to spell out the empty flags and the null validate
// before it.
const std::vector<Command>& CommandTable() {
    // Declared before the table because the op row keeps just its c_str() pointer: the string must
    // be complete before the row is built and must outlive it. Statics are destroyed in reverse
    // order of construction, so this one goes after the table. It is a string and not a literal
    // since the list of words comes from OpWordList() at run time.
    static const std::string op_details =
        "Runs AdvancedOp(TEXT, WORD, \"0\", password) and prints \"op WORD: result R\", with\n"
        "\", last error E\" for the import words (import_plr_list, plr_import,\n"
        "import_plrip_config, import_installer_config, import_installer_config+ca), whose\n"
        "TEXT is a configuration file (\"-\": standard input).\n"
        "For save_credentials TEXT names a file whose first line holds the credential text\n"
        "(\"-\": standard input): credentials are never command-line arguments.\n"
        "--dry-run and --exit-code, and the check of protected texts, with an import word: as\n"
        "for import. An unknown WORD: the call is made, then exit status 64.\n"
        "WORD is one of: " +
        OpWordList() + ".\n";
    // min_args and max_args count positional words. Where own_switches is set the switches count
    // too, as ParseArgs passes them on: "reg add KEY /v NAME /d DATA /f" has six, hence the limit
    // of 16 in those rows. In the other rows an option must stand in options or flags, or
    // ParseArgs refuses it.
    static const std::vector<Command> table = {
        {"import",
         "FILE|-",
         1,
         1,
         {},
         StoreUse::kWrite,
         true,
         "apply the configuration file FILE",
         "Runs ImportFromXml on FILE (\"-\": standard input) with the password and prints\n"
         "\"import: result R, last error E\".\n"
         "--dry-run: the import runs on a copy of the registry (Linux: of the store; Windows:\n"
         "of HKLM\\software\\Quillmar\\Tallowin, in a scratch key that HKLM and HKCU are\n"
         "mapped to), which is left as it was (no change notice either), and what it would\n"
         "change is printed as a .reg file (UTF-8): [-KEY] for keys it removes, \"name\"=-\n"
         "for values it removes, new and changed values in full. \"kvconfig reg import\" of\n"
         "that output gives the state the import would have made. The result line goes to\n"
         "stderr, as \"import --dry-run: result R, last error E\".\n"
         "--exit-code, with --dry-run: exit status 4 when the import would change something\n"
         "(\"N keys, M values would change\" on stderr), 0 when not.\n"
         "Protected (EncX) texts that do not decode with the password stop the import before\n"
         "it changes anything (exit status 65; --allow-undecoded imports them as they stand).\n",
         RunImport,
         {"--dry-run", "--exit-code"},
         ValidateImport},
        {"export",
         "FILE",
         1,
         1,
         {},
         StoreUse::kWrite,
         true,
         "add the endpoint_control section to FILE",
         "Runs ExportToXml on FILE with the password and prints \"export: result R\".\n",
         RunExport},
        {"plr-list",
         "FILE TEXT",
         2,
         2,
         {},
         StoreUse::kWrite,
         true,
         "write a gateway-list document holding TEXT",
         "Runs ExportPLRList(FILE, TEXT) and prints \"plr-list: result R\".\n",
         RunPlrList},
        {"op",
         "WORD TEXT",
         2,
         2,
         {},
         StoreUse::kWrite,
         true,
         "run the named operation WORD on TEXT",
         op_details.c_str(),
         RunOp,
         {"--dry-run", "--exit-code"},
         ValidateOp},
        {"batch",
         "FILE|-",
         1,
         1,
         {},
         StoreUse::kNone,
         false,
         "run FILE's commands in this one process",
         "One command per line, its words split as a POSIX shell splits them (quotes and\n"
         "backslashes, no expansions); blank lines and comments (#) are skipped. Each command\n"
         "prints its own line; the exit status is the highest of the commands'.\n",
         RunBatch},
        {"reg export",
         "FILE|- [KEY]",
         1,
         2,
         {},
         StoreUse::kRead,
         true,
         "write KEY and all below it as a .reg file",
         "KEY is below HKEY_LOCAL_MACHINE unless it starts with HKEY_CURRENT_USER\\ (default\n"
         "software\\Quillmar\\Tallowin). A file is written in UTF-16LE with a byte-order mark\n"
         "and CRLF line ends; \"-\" writes UTF-8 to standard output. Prints\n"
         "\"reg export: result 0, keys K, values V\" unless the file is standard output.\n"
         "On Linux what it writes is one state of the registry, whole: writers of other\n"
         "processes wait to commit until the walk ends. On Windows, which has no such wait, a\n"
         "walk that meets a change starts again (up to 6 times) and the last one is written as\n"
         "it read the keys; keys that keep going away under it fail the export (74).\n",
         RunRegExport},
        {"reg import",
         "FILE|-",
         1,
         1,
         {},
         StoreUse::kWrite,
         true,
         "merge a .reg file into the registry",
         "Reads \"Windows Registry Editor Version 5.00\" files in UTF-16LE or UTF-8. The whole\n"
         "file is read before anything is written, and it is applied in one transaction: a\n"
         "file with a line that cannot be read changes nothing. Prints\n"
         "\"reg import: result 0, keys K, values V, deleted D\".\n",
         RunRegImport},
        {"reg query",
         "KEY [/v NAME | /ve] [/s]",
         1,
         16,
         {},
         StoreUse::kRead,
         true,
         "print a key's values and subkeys, or one value, as reg.exe does",
         "Prints a blank line, the key's full name and one line per value: four spaces, the\n"
         "name ((Default) for the unnamed value), four spaces, the type (REG_SZ, REG_DWORD,\n"
         "...), four spaces, the data (strings as they are, REG_MULTI_SZ joined by \\0, numbers\n"
         "in 0x hexadecimal, other types in hexadecimal digits), then a blank line and the\n"
         "subkeys' full names. /v NAME or /ve: that one value. /s: every key below, each with\n"
         "its values; with /v or /ve it searches them for that value and ends with \"Search\n"
         "complete. Number of matches found: N\". Protected strings are printed as stored,\n"
         "never decrypted. The switches may start with - as well (-v, -ve, -s). A missing\n"
         "key or value: exit status 66 and reg.exe's sentence on stderr.\n",
         RunRegQuery,
         {},
         nullptr,
         true},
        {"reg add",
         "KEY [/v NAME | /ve] [/t TYPE] [/s SEP] [/d DATA] [/f]",
         1,
         16,
         {},
         StoreUse::kWrite,
         true,
         "set one value, or create a key, as reg.exe does",
         "Without /v, /ve, /t and /d only the key is created (with its parents). /t: REG_SZ\n"
         "(the default), REG_EXPAND_SZ, REG_MULTI_SZ (strings separated by \\0, or by the one\n"
         "character SEP of /s), REG_DWORD, REG_DWORD_BIG_ENDIAN, REG_QWORD (decimal or 0x\n"
         "hexadecimal), REG_BINARY (hexadecimal digits), REG_NONE (stored as a string). A\n"
         "value that exists is replaced only with /f; without it nothing changes and the exit\n"
         "status is 73 (the tool never asks). One transaction, no change notice. Prints\n"
         "\"reg add: result 0\". Data that is not of its type: exit status 65.\n",
         RunRegAdd,
         {},
         nullptr,
         true},
        {"reg delete",
         "KEY [/v NAME | /ve | /va] [/f]",
         1,
         16,
         {},
         StoreUse::kRead,
         true,
         "delete a value, all values, or a key and all below it, as reg.exe does",
         "/v NAME: that value; /ve: the unnamed value; /va: every value of the key (its\n"
         "subkeys stay); none of them: the key and everything below it. Nothing is deleted\n"
         "without /f (exit status 73; the tool never asks). One transaction, no change notice.\n"
         "Prints \"reg delete: result 0\". A missing key or value: exit status 66.\n",
         RunRegDelete,
         {},
         nullptr,
         true},
        {"check",
         "FILE|-",
         1,
         1,
         {{"--mode", "MODE"}, {"--format", "text|json"}},
         StoreUse::kNone,
         true,
         "report what an import would make of FILE",
         "Reads FILE (\"-\": standard input) as the import would and writes nothing.\n"
         "--mode is the import it is meant for: plain (import, op import_plr_list; the\n"
         "default), gateway (op plr_import), gateway-ip (op import_plrip_config) or\n"
         "installer (op import_installer_config).\n"
         "Prints \"FILE:LINE: SEVERITY: ...\" for each finding. error: the file does not load\n"
         "(with where it is not well-formed), or the import would store something other than\n"
         "the file means (a protected EncX text that does not decode with the password, a\n"
         "number that does not read, an enabled that makes the import report an invalid\n"
         "value). warning: a yes/no text other than 1 or 0, an element the import ignores in\n"
         "that mode, no endpoint_control section. note: a generatedby that turns the on-net\n"
         "lists off. The registry is not looked at (installed components, a gateway).\n"
         "--format json: a JSON array, one object per finding (file, line, severity,\n"
         "element, message). Exit status 0: no error (--strict: no error or warning);\n"
         "3: errors (--strict: or warnings); 2: the import would not load the file.\n",
         RunCheck,
         {"--strict"}},
        {"listen",
         "",
         0,
         0,
         {{"--count", "N"}, {"--timeout", "S"}},
         StoreUse::kNone,
         true,
         "print the change notices as they arrive",
         "Binds the change-notice socket and prints \"notice message=M code=C session=S\" for\n"
         "every notice. Ends after N notices, or after S seconds without one (exit status 75\n"
         "when fewer than N arrived), and removes its socket.\n",
         RunListen},
        {"new",
         "FILE",
         1,
         1,
         {},
         StoreUse::kNone,
         true,
         "write a configuration file skeleton to FILE",
         "Writes the XML declaration and an empty tallowin_configuration root, the file an\n"
         "export adds its section to and an import reads. A FILE that exists is left as it\n"
         "is (exit status 73).\n",
         RunNew},
        {"explain",
         "[ELEMENT|PATH]",
         0,
         1,
         {{"--format", "F"}},
         StoreUse::kNone,
         true,
         "what the import and the export do with an element",
         "For one element of the configuration file, by name (ELEMENT: cloud_token) or by\n"
         "path below the root (PATH: endpoint_control/skyhold/cloud_token): the registry\n"
         "value it becomes, its type and conversion, the import ways in which it counts, what\n"
         "the export writes and its default, and the conditions to know. Without an argument:\n"
         "every element with a one-line summary. --format F: text (the default) or json;\n"
         "markdown and xsd give the whole reference, docs/CONFIGURATION.md and the schema of\n"
         "the file. An unknown element: exit status 66 and the nearest names.\n",
         RunExplain},
        {"help",
         "[COMMAND]",
         0,
         2,
         {},
         StoreUse::kNone,
         true,
         "this list, or the help of COMMAND",
         "\"kvconfig help COMMAND\" is \"kvconfig COMMAND --help\".\n",
         RunHelp},
    };
    return table;
}

namespace {

// Puts the tool's options before the command's synopsis. The export row gives "usage: kvconfig
// [--registry PATH] [--password-file FILE] [--allow-undecoded] export FILE".
std::string UsageLine(const Command& command) {
    return std::string("usage: ") + kGlobalUsage + " " + Synopsis(command);
}

// Blanks plus one: "import" gives 1, "reg export" gives 2. Names in the table therefore need
// single blanks between their words and none at the ends; a doubled blank would count a word too
// many, and FindCommand, which joins with one blank, would not match what a user types.
size_t WordCount(const char* name) {
    size_t count = 1;
    for (const char* p = name; *p != '\0'; ++p)
        count += *p == ' ' ? 1 : 0;
    return count;
}

// The row whose name is the first words of words; null when none is.
const Command* FindCommand(const std::vector<std::string>& words) {
    // The first match wins. No name in the table is the beginning of another, word for word, so
    // the order does not matter now; a row named plain "reg" placed before "reg export" would take
    // that command's words as its arguments.
    for (const Command& command : CommandTable()) {
        size_t count = WordCount(command.name);
        // Keeps the joining below inside the list: for "reg" alone, words[1] does not exist when
        // the row is "reg export". The count is at least 1, so an empty list matches no row and
        // words[0] is not read.
        if (words.size() < count)
            continue;
        std::string joined = words[0];
        for (size_t i = 1; i < count; ++i)
            joined += " " + words[i];
        if (joined == command.name)
            return &command;
    }
    return nullptr;
}

// ParseArgs asks this before it looks at a row's options, so a row cannot give "-h" or "--help"
// another meaning.
bool IsHelp(const std::string& word) {
    return word == "--help" || word == "-h";
}

// Expects the bare name. ParseArgs cuts off "=VALUE" first, so "--count=3" is looked up as
// "--count".
bool TakesValue(const Command& command, const std::string& option) {
    for (const ValueOption& known : command.options)
        if (option == known.name)
            return true;
    return false;
}

// Gets the whole word, not the part before "=". A flag with a value attached, such as
// "--strict=1", is thus no flag here, and ParseArgs refuses it.
bool IsFlag(const Command& command, const std::string& option) {
    for (const char* name : command.flags)
        if (option == name)
            return true;
    return false;
}

// error is filled in only with kBad. With kHelp and kBad args may be half filled, so RunCommand
// uses it after kRun alone.
enum class ParseOutcome { kRun, kHelp, kBad };

// Reads words from index first, the one after the command's name, and stops at the first help word
// or bad option, so the earlier of the two decides: "import --help --bogus" prints the help,
// "import --bogus --help" is an error. An option given twice keeps its last value, as the map
// holds one entry per name.
ParseOutcome ParseArgs(const Command& command, const std::vector<std::string>& words, size_t first,
                       CommandArgs& args, std::string& error) {
    bool options_done = false;
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Without this branch a switch such as "-f" would be refused below as an unknown option.
        // "--" has no special meaning here and is passed on like other words, while the help words
        // are looked for at every position.
        if (command.own_switches) {
            if (IsHelp(word) || word == "/?")
                return ParseOutcome::kHelp;
            args.positional.push_back(word);
            continue;
        }
        // A lone "-" is one character long and stays positional, which lets it stand for standard
        // input or output. An empty word is positional as well.
        if (options_done || word.size() < 2 || word[0] != '-') {
            args.positional.push_back(word);
            continue;
        }
        // The marker itself is dropped. What follows is positional whatever it begins with:
        // "export -- -x.xml" names the file -x.xml.
        if (word == "--") {
            options_done = true;
            continue;
        }
        if (IsHelp(word))
            return ParseOutcome::kHelp;
        if (IsFlag(command, word)) {
            // The value is left empty because Flag() looks at nothing but the presence of the
            // name.
            args.options[word] = std::string();
            continue;
        }
        // Without "=" find returns npos and substr gives the whole word, so name and word have the
        // same length. The size comparison below tells the two spellings of an option apart by
        // that.
        std::string name = word.substr(0, word.find('='));
        if (!TakesValue(command, name)) {
            error = "unknown option " + name + " for " + command.name;
            return ParseOutcome::kBad;
        }
        if (name.size() < word.size()) {
            // "--count" has 7 characters, so in "--count=3" the value starts at index 8. A second
            // "=" stays in the value, and "--count=" gives an empty one.
            args.options[name] = word.substr(name.size() + 1);
        } else if (i + 1 < words.size()) {
            // The next word is taken as it is, even when it begins with "-" or is a help word. The
            // ++i keeps the loop from reading it again as an argument.
            args.options[name] = words[++i];
        } else {
            error = "the option " + name + " needs a value";
            return ParseOutcome::kBad;
        }
    }
    // Counted after the loop, so that a help word is answered first: "import --help" has no FILE
    // and still prints the help.
    if (args.positional.size() < command.min_args) {
        error = std::string(command.name) + " needs " + command.arguments;
        return ParseOutcome::kBad;
    }
    if (args.positional.size() > command.max_args) {
        error = std::string("too many arguments for ") + command.name;
        return ParseOutcome::kBad;
    }
    return ParseOutcome::kRun;
}

}  // namespace

// Parts are joined by one blank each. An empty arguments text is passed over, or two blanks would
// follow the name; the listen row gives "listen [--count N] [--timeout S]".
std::string Synopsis(const Command& command) {
    std::string text = command.name;
    auto append = [&text](const std::string& part) { text += " " + part; };
    if (command.arguments[0] != '\0')
        append(command.arguments);
    for (const ValueOption& option : command.options)
        append(std::string("[") + option.name + " " + option.value + "]");
    for (const char* flag : command.flags)
        append(std::string("[") + flag + "]");
    return text;
}

// Compares the whole name as one string, so nothing may follow it. FindCommand is the lookup for
// words that have arguments after the name.
const Command* FindCommandNamed(const std::string& name) {
    for (const Command& command : CommandTable())
        if (name == command.name)
            return &command;
    return nullptr;
}

// Adds the full stop to the summary, so the rows leave it out; the tool's list prints the same
// summary without one. details must bring its own line end.
std::string CommandHelp(const Command& command) {
    return UsageLine(command) + "\n\n" + command.summary + ".\n" + command.details;
}

// The command list follows the table, but the options and the exit statuses are fixed text: a new
// one has to be added here by hand. The text must end with a line end, because RunHelp removes the
// last character.
std::string ToolHelp() {
    std::ostringstream out;
    out << "usage: " << kGlobalUsage << " COMMAND ARGS...\n\n"
        << "Moves the endpoint-control settings of the client between the registry and its\n"
        << "configuration files.\n\nCommands:\n";
    for (const Command& command : CommandTable()) {
        // At least two blanks between the synopsis and the summary, which is how a reader of
        // this list tells them apart; a long synopsis has its summary on the next line.
        std::string left = Synopsis(command);
        out << "  " << left;
        // Exactly 32 characters still fit: the synopsis of listen is that long and gets the two
        // fixed blanks alone. That of import has 39, so its summary moves to the next line.
        if (left.size() > kSynopsisColumn) {
            out << "\n  ";
            // Emptied so that the filling below is the full 32 blanks and the summary starts in
            // the same column as the others. With the long text still there, 32 minus its size
            // would wrap round, being unsigned, and ask for an enormous string.
            left.clear();
        }
        // "export FILE" has 11 characters and gets 21 blanks after the two fixed ones, so its
        // summary begins after 36 characters.
        out << "  " << std::string(kSynopsisColumn - left.size(), ' ');
        out << command.summary << "\n";
    }
    out << "\nOptions:\n"
        << "  --registry PATH        the registry store to use (else KVCONFIG_REGISTRY, else\n"
        << "                         ${XDG_STATE_HOME:-~/.local/state}/kvconfig/registry.db;\n"
        << "                         for root /var/lib/kvconfig/registry.db)\n"
        << "  --password-file FILE   the password is the first line of FILE (else the variable\n"
        << "                         KVCONFIG_PASSWORD, else none)\n"
        << "  --allow-undecoded      import protected texts that do not decode with the\n"
        << "                         password as they stand (without it such an import is\n"
        << "                         refused, exit status 65)\n"
        << "  -h, --help             this help; \"kvconfig COMMAND --help\" for a command\n"
        << "  --version              the version of kvconfig\n"
        << "\nExit status: 0, 2: the call returned 0 or 2; 1: it returned -1; 3: an import\n"
        << "returned 0 with last error 87 (check: errors); 4: import --dry-run --exit-code\n"
        << "would change something; 64: bad arguments, an op WORD AdvancedOp does not know;\n"
        << "65: a file that cannot be read as what it should be, protected texts that do not\n"
        << "decode; 66: a missing file, key or store; 69: no notice socket; 73: an output\n"
        << "file that cannot be written or was not written; 74: the registry store cannot\n"
        << "be used; 75: listen timed out before N notices. The highest status wins.\n";
    return out.str();
}

// Returns kExitUsage whatever Fail returns, so a caller can end with this call. command is null
// when no row was found, and the line then points to the list of commands.
int UsageError(Tool& tool, const Command* command, const std::string& sentence) {
    tool.Fail(kExitUsage, sentence);
    std::string usage = command != nullptr ? UsageLine(*command)
                                           : std::string("usage: ") + kGlobalUsage +
                                                 " COMMAND ARGS... (kvconfig --help lists them)";
    std::fputs((usage + "\n").c_str(), stderr);
    std::fflush(stderr);
    return kExitUsage;
}

// The words after help are joined by one blank to make a row's name: "help reg export" looks up
// "reg export". This is why the help row allows two arguments.
int RunHelp(Tool& tool, const CommandArgs& args) {
    if (args.positional.empty()) {
        std::string help = ToolHelp();
        help.pop_back();  // PrintLine ends the line
        tool.PrintLine(help);
        return kExitOk;
    }
    std::string name = args.positional[0];
    for (size_t i = 1; i < args.positional.size(); ++i)
        name += " " + args.positional[i];
    if (const Command* command = FindCommandNamed(name)) {
        // Unlike the tool's help above, this text keeps its own line end, so a blank line follows
        // it and parts the texts when several are printed.
        tool.PrintLine(CommandHelp(*command));
        return kExitOk;
    }
    // No row is called plain "reg", so the lookup above finds nothing for it. The two-word rows
    // stand in for it, which holds as long as reg commands are the only ones with two words.
    if (name == "reg") {
        for (const Command& row : CommandTable())
            if (WordCount(row.name) == 2)
                tool.PrintLine(CommandHelp(row));
        return kExitOk;
    }
    // The help row is in the table, so the pointer is not null and the usage line printed is that
    // of help.
    return UsageError(tool, FindCommandNamed("help"), "no command is named " + name);
}

// A help request returns before the batch test, so "batch --help" is answered even inside a batch.
int RunCommand(Tool& tool, const std::vector<std::string>& words) {
    if (words.empty())
        return UsageError(tool, nullptr, "no command given");
    const Command* command = FindCommand(words);
    if (command == nullptr) {
        std::string name = words[0];
        // Makes the message name both words, as in "unknown command reg foo". After this, name is
        // still "reg" only when the second word asks for help or there is none, and the next two
        // tests tell these cases apart.
        if (name == "reg" && words.size() > 1 && !IsHelp(words[1]))
            name += " " + words[1];
        if (name == "reg" && words.size() > 1)  // reg --help
            return RunHelp(tool, CommandArgs{{"reg"}, {}});
        if (name == "reg")
            return UsageError(tool, nullptr, "reg needs export, import, query, add or delete");
        return UsageError(tool, nullptr, "unknown command " + name);
    }
    CommandArgs args;
    std::string error;
    // The arguments begin after the words of the name: for "reg export out.reg" at index 2.
    switch (ParseArgs(*command, words, WordCount(command->name), args, error)) {
        case ParseOutcome::kHelp:
            tool.PrintLine(CommandHelp(*command));
            return kExitOk;
        case ParseOutcome::kBad:
            return UsageError(tool, command, error);
        case ParseOutcome::kRun:
            break;
    }
    // Tested before validate and EnsureStore, so a refused line does not open or create a store.
    if (tool.InBatch() && !command->allowed_in_batch)
        return UsageError(tool, command, std::string(command->name) + " cannot run inside a batch");
    if (command->validate != nullptr)
        if (int status = command->validate(tool, args))
            return status;
    // The flag is false for rows that do not list --dry-run, since ParseArgs does not store it for
    // them, and for rows with own_switches, whose options stay empty.
    if (int status = tool.EnsureStore(command->store, args.Flag("--dry-run")))
        return status;
    return command->run(tool, args);
}

}  // namespace kvtool
