// The commands that call the library's exported functions: import, export, plr-list and op.
#include <optional>
#include <string>

#include "command.h"
#include "dry_run.h"
#include "exit_status.h"
#include "file_io.h"
#include "last_error.h"
#include "op_words.h"
#include "password.h"
#include "result_line.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

// An argument as UTF-16; prints the failure and gives nullopt when it is not UTF-8.
std::optional<std::u16string> ArgumentText(Tool& tool, const std::string& argument,
                                           const char* what) {
    std::optional<std::u16string> text = DecodeUtf8(argument);
    if (!text)
        tool.Fail(kExitUsage, std::string("the ") + what + " argument is not UTF-8 text");
    return text;
}

int ReportImport(Tool& tool, const std::string& label, int32_t result) {
    uint32_t last_error = ReadLastError();
    tool.PrintLine(ImportResultLine(label, result, last_error));
    return ImportExitStatus(result, last_error);
}

int ReportCall(Tool& tool, const std::string& label, int32_t result) {
    tool.PrintLine(CallResultLine(label, result));
    return CallExitStatus(result);
}

// The credential text from the first line of file ("-": standard input), wiped after use.
// Returns 0, or the status of the failure it printed.
int ReadCredentialText(Tool& tool, const std::string& file, kv::SecureWString& text) {
    if (file == "-" && !tool.TakeStdin())
        return tool.Fail(kExitUsage, "standard input is already in use");
    kv::SecureAString line;
    std::string reason;
    // The name is not repeated: a caller who passed the credential text itself in its place
    // would see it printed (and logged wherever stderr goes).
    if (!ReadSecretLine(file, line, reason))
        return tool.Fail(kExitNoInput, "cannot read the credential file: " + reason);
    if (!DecodeUtf8Into(line.str().data(), line.str().size(), text.str())) {
        text.Wipe();
        return tool.Fail(kExitDataError,
                         "the credential file " + file + " does not hold UTF-8 text");
    }
    return kExitOk;
}

// A file the library writes into, which standard output cannot stand for.
int RefuseStdout(Tool& tool, const std::string& argument, const std::string& what) {
    if (argument != "-")
        return kExitOk;
    return UsageError(tool, nullptr,
                      what +
                          " writes into a file by its name; \"-\" (standard output) is "
                          "not one");
}

}  // namespace

int RunImport(Tool& tool, const CommandArgs& args) {
    InputFile input;
    if (int status = tool.OpenInput(args.positional[0], input))
        return status;
    std::optional<std::u16string> path = ArgumentText(tool, input.Path(), "FILE");
    if (!path)
        return kExitUsage;
    if (args.Flag(kDryRunFlag))
        return RunDryRun(tool, "import", [&]() {
            return ImportFromXml(KvText(*path), nullptr, tool.Password(), nullptr);
        });
    ClearLastError();
    int32_t result = ImportFromXml(KvText(*path), nullptr, tool.Password(), nullptr);
    return ReportImport(tool, "import", result);
}

int RunExport(Tool& tool, const CommandArgs& args) {
    if (int status = RefuseStdout(tool, args.positional[0], "export"))
        return status;
    std::optional<std::u16string> path = ArgumentText(tool, args.positional[0], "FILE");
    if (!path)
        return kExitUsage;
    return ReportCall(tool, "export", ExportToXml(KvText(*path), nullptr, tool.Password()));
}

int RunPlrList(Tool& tool, const CommandArgs& args) {
    if (int status = RefuseStdout(tool, args.positional[0], "plr-list"))
        return status;
    std::optional<std::u16string> path = ArgumentText(tool, args.positional[0], "FILE");
    std::optional<std::u16string> list =
        path ? ArgumentText(tool, args.positional[1], "TEXT") : std::nullopt;
    if (!list)
        return kExitUsage;
    return ReportCall(tool, "plr-list", ExportPLRList(KvText(*path), KvText(*list)));
}

int ValidateOp(Tool& tool, const CommandArgs& args) {
    if (args.Flag(kDryRunFlag) && !IsImportWord(args.positional[0]))
        return UsageError(tool, nullptr,
                          std::string(kDryRunFlag) + " is for the import words of op only");
    return kExitOk;
}

int RunOp(Tool& tool, const CommandArgs& args) {
    const std::string& word = args.positional[0];
    std::optional<std::u16string> operation = ArgumentText(tool, word, "WORD");
    if (!operation)
        return kExitUsage;
    const std::u16string number = u"0";
    std::string label = "op " + word;
    if (word == kCredentialWord) {
        kv::SecureWString credentials;
        if (int status = ReadCredentialText(tool, args.positional[1], credentials))
            return status;
        int32_t result = AdvancedOp(KvText(credentials.str()), KvText(*operation), KvText(number),
                                    tool.Password());
        return ReportCall(tool, label, result);
    }
    if (word == kInstallerExportWord)
        if (int status = RefuseStdout(tool, args.positional[1], "op " + word))
            return status;
    InputFile input;
    if (IsImportWord(word))
        if (int status = tool.OpenInput(args.positional[1], input))
            return status;
    std::optional<std::u16string> text =
        ArgumentText(tool, IsImportWord(word) ? input.Path() : args.positional[1], "TEXT");
    if (!text)
        return kExitUsage;
    if (IsImportWord(word) && args.Flag(kDryRunFlag))
        return RunDryRun(tool, label, [&]() {
            return AdvancedOp(KvText(*text), KvText(*operation), KvText(number), tool.Password());
        });
    if (IsImportWord(word)) {
        ClearLastError();
        int32_t result =
            AdvancedOp(KvText(*text), KvText(*operation), KvText(number), tool.Password());
        return ReportImport(tool, label, result);
    }
    return ReportCall(
        tool, label,
        AdvancedOp(KvText(*text), KvText(*operation), KvText(number), tool.Password()));
}

}  // namespace kvtool
