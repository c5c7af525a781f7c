// kvconfig: runs the configuration module's exported functions from the command line, and reads
// and writes the registry as .reg files. Global options come first, then one command.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "password.h"
#include "tool.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// CommandLineToArgvW, with the Windows headers' own wchar_t types (read before platform/win32.h).
#include <windows.h>
#include <shellapi.h>
#include "utf.h"
#else
#include "winapi/store.h"
#endif

namespace kvtool {
namespace {

// The options as given on the command line. An empty registry or password.file means that the
// option was absent, because the parser refuses empty values.
struct GlobalOptions {
    std::optional<std::string> registry;
    PasswordSource password;
    bool help = false;
    bool version = false;
    bool allow_undecoded = false;
};

// Reads the options before the command; first receives the index of the command's name.
bool ParseGlobalOptions(Tool& tool, const std::vector<std::string>& words, GlobalOptions& options,
                        size_t& first) {
    // Stops at the first word that is no option, so words after the command's name are never read
    // as global options. "--" is skipped and ends the options; a lone "-" counts as an ordinary
    // word.
    size_t i = 0;
    for (; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "--") {
            ++i;
            break;
        }
        if (word.size() < 2 || word[0] != '-')
            break;
        if (word == "--help" || word == "-h") {
            options.help = true;
            continue;
        }
        if (word == "--version") {
            options.version = true;
            continue;
        }
        if (word == "--allow-undecoded") {
            options.allow_undecoded = true;
            continue;
        }
        // For "--registry=/tmp/s" the name is the 10 characters before "=", and the value starts
        // at index 11. Without "=" find returns npos and the name is the whole word, which is how
        // the length test below tells the two forms apart.
        std::string name = word.substr(0, word.find('='));
        // Points at the option's slot, so both value forms share the code below. A repeated option
        // overwrites the earlier value.
        std::optional<std::string>* target = nullptr;
        if (name == "--registry")
            target = &options.registry;
        else if (name == "--password-file")
            target = &options.password.file;
        if (target == nullptr) {
            UsageError(tool, nullptr, "unknown option " + name);
            return false;
        }
        if (name.size() < word.size()) {
            *target = word.substr(name.size() + 1);
        } else if (i + 1 < words.size()) {
            *target = words[++i];
        } else {
            UsageError(tool, nullptr, "the option " + name + " needs a value");
            return false;
        }
        // Covers "--registry=" as well as an empty next word.
        if ((*target)->empty()) {
            UsageError(tool, nullptr, "the option " + name + " needs a non-empty value");
            return false;
        }
    }
    // Equals words.size() when no command follows; Main then hands RunCommand an empty list.
    first = i;
    return true;
}

// Runs the steps in a fixed order: help and version return before the store or the password is
// touched, the store is chosen next, then the password is loaded, and the command runs last with a
// fully set up Tool.
int Main(const std::vector<std::string>& words) {
    Tool tool;
    GlobalOptions options;
    size_t first = 0;
    if (!ParseGlobalOptions(tool, words, options, first))
        return kExitUsage;
    if (options.help) {
        std::fputs(ToolHelp().c_str(), stdout);
        return kExitOk;
    }
    if (options.version) {
        tool.PrintLine(std::string("kvconfig ") + KVCONFIG_VERSION);
        return kExitOk;
    }
    if (options.registry) {
#ifdef _WIN32
        return tool.Fail(kExitUsage,
                         "--registry is for the Linux store; on Windows the real registry is used");
#else
        if (KvRegUseStore(options.registry->c_str()) != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot select the registry store " + *options.registry);
#endif
    }
    tool.SetAllowUndecoded(options.allow_undecoded);
    const char* named_store = std::getenv("KVCONFIG_REGISTRY");
    // True when a store was chosen by the option or by a non-empty KVCONFIG_REGISTRY; a variable
    // set to an empty text counts as not set.
    tool.SetStoreNamed(options.registry || (named_store != nullptr && named_store[0] != '\0'));
    {
        // The block ends the life of this local password before RunCommand starts, so it does not
        // last as long as the command.
        kv::SecureWString password;
        std::string error;
        // The two failures get different exit statuses, so a script can tell an unreadable
        // password file from text that is not UTF-8. kNone is no failure: the command runs without
        // a password.
        switch (LoadPassword(options.password, password, error)) {
            case PasswordOutcome::kUnreadable:
                return tool.Fail(kExitNoInput, error);
            case PasswordOutcome::kNotText:
                return tool.Fail(kExitDataError, error);
            case PasswordOutcome::kLoaded:
                tool.SetPassword(password);
                break;
            case PasswordOutcome::kNone:
                break;
        }
    }
    return RunCommand(tool, std::vector<std::string>(words.begin() + first, words.end()));
}

}  // namespace
}  // namespace kvtool

#ifdef _WIN32
// The arguments in UTF-8, from the UTF-16 command line (argv holds the ANSI code page's form).
// Standard output is binary, so that "\n" stays "\n" in the UTF-8 .reg text written there.
int main() {
    _setmode(_fileno(stdout), _O_BINARY);
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> words;
    // Starts at 1 to leave out the program's name. If splitting the command line failed, wide is
    // null and the list stays empty.
    for (int i = 1; wide != nullptr && i < count; ++i) {
        // wchar_t is 16 bits wide on Windows, so the argument can be read as UTF-16 units without
        // conversion.
        const char16_t* arg = reinterpret_cast<const char16_t*>(wide[i]);
        words.push_back(kvtool::EncodeUtf8(std::u16string(arg)));
    }
    LocalFree(wide);
    return kvtool::Main(words);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    return kvtool::Main(words);
}
#endif
