// The commands that call the library's exported functions: import, export, plr-list and op.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "check.h"
#include "command.h"
#include "dry_run.h"
#include "exit_status.h"
#include "file_io.h"
#include "file_stamp.h"
#include "last_error.h"
#include "load_cause.h"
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

// The guard prints at most this many elements.
constexpr size_t kGuardLines = 10;

// One import call of the library (a dry run's too), with what the tool says around it.
class ImportRun {
public:
    ImportRun(Tool& tool, const CommandArgs& args, std::string label, const char* mode)
        : m_tool(tool), m_args(args), m_label(std::move(label)), m_mode(mode) {}

    // Reads the file argument and runs call on it. Returns the exit status.
    int Run(const std::string& argument, const std::function<int32_t(const kv_wchar*)>& call);

private:
    int Guard();
    void AfterCall(int32_t result);

    Tool& m_tool;
    const CommandArgs& m_args;
    std::string m_label;
    const char* m_mode;
    InputFile m_input;
    std::vector<CheckFinding> m_findings;
};

// Protected texts that the import would store undecoded stop it before it changes anything:
// the check's own finding, read with the import's loader and tables for the import's mode.
int ImportRun::Guard() {
    GuardConfigFile(m_input.Path(), m_mode, m_tool.Password(), !m_tool.AllowUndecoded(),
                    m_findings);
    if (m_tool.AllowUndecoded())
        return kExitOk;
    size_t count = 0;
    for (const CheckFinding& finding : m_findings) {
        if (finding.kind != FindingKind::kUndecoded)
            continue;
        if (++count > kGuardLines)
            continue;
        m_tool.Fail(kExitDataError,
                    m_input.Name() + ":" + std::to_string(finding.line) + ": " + finding.element +
                        (m_tool.Password() != nullptr
                             ? " holds a protected text that does not decode with the password"
                             : " holds a protected text and no password was given") +
                        "; nothing was imported");
    }
    if (count > kGuardLines)
        m_tool.Fail(kExitDataError, m_input.Name() + ": " + std::to_string(count - kGuardLines) +
                                        " more protected texts do not decode");
    if (count > 0)
        m_tool.Fail(kExitDataError, "--allow-undecoded imports them as they stand");
    return count > 0 ? kExitDataError : kExitOk;
}

void ImportRun::AfterCall(int32_t result) {
    if (result == 2) {
        m_tool.Fail(0, CauseLine(m_input.Name(), ImportFailureCause(m_input.Path())));
        return;
    }
    for (const CheckFinding& finding : m_findings)
        if (result == 0 && finding.kind == FindingKind::kNoSection)
            m_tool.Fail(0, CauseLine(m_input.Name(), {finding.line, 0, finding.text}));
}

int ImportRun::Run(const std::string& argument,
                   const std::function<int32_t(const kv_wchar*)>& call) {
    if (int status = m_tool.OpenInput(argument, m_input))
        return status;
    std::optional<std::u16string> path = ArgumentText(m_tool, m_input.Path(), "FILE");
    if (!path)
        return kExitUsage;
    if (int status = Guard())
        return status;
    const kv_wchar* wide_path = KvText(*path);
    if (m_args.Flag(kDryRunFlag)) {
        int32_t result = 0;
        int status = RunDryRun(
            m_tool, m_label,
            [&]() {
                result = call(wide_path);
                return result;
            },
            m_args.Flag(kExitCodeFlag));
        AfterCall(result);
        return status;
    }
    ClearLastError();
    int32_t result = call(wide_path);
    int status = ReportImport(m_tool, m_label, result);
    AfterCall(result);
    return status;
}

// An export into path, which standard output cannot stand for. A file that was missing or
// empty holds the section alone afterwards, which an import does not read; a file that the
// call left as it was was not written.
int ReportExport(Tool& tool, const std::string& path, int32_t result, const FileStamp& before,
                 bool writes_or_fails) {
    int status = CallExitStatus(result);
    if (result == -1) {
        tool.Fail(0, CauseLine(path, ExportFailureCause(path)));
        return status;
    }
    if (result != 0)
        return status;
    const FileStamp after = StampFile(path);
    if (after == before) {
        // An export returns 0 without writing where the endpoint-control component is not
        // installed; the installer export returns 0 also when its save failed.
        FileCause cause = ExportFailureCause(path);
        if (writes_or_fails && cause.specific)
            tool.Fail(0, CauseLine(path, cause) + "; it was not written");
        else if (writes_or_fails)
            tool.Fail(0, path +
                             ": not written: the endpoint-control component is not "
                             "installed, or the save failed (the log says why)");
        else
            tool.Fail(0, path +
                             ": not written: the endpoint-control component is not "
                             "installed, so there is nothing to export");
        return writes_or_fails ? kExitCannotCreate : status;
    }
    if (before.blank)
        tool.Fail(0, path +
                         ": the file now holds only the endpoint_control section, which an "
                         "import does not read; start with \"kvconfig new " +
                         path + "\"");
    return status;
}

}  // namespace

int RunImport(Tool& tool, const CommandArgs& args) {
    ImportRun run(tool, args, "import", "plain");
    return run.Run(args.positional[0], [&](const kv_wchar* path) {
        return ImportFromXml(path, nullptr, tool.Password(), nullptr);
    });
}

int RunExport(Tool& tool, const CommandArgs& args) {
    const std::string& file = args.positional[0];
    if (int status = RefuseStdout(tool, file, "export"))
        return status;
    std::optional<std::u16string> path = ArgumentText(tool, file, "FILE");
    if (!path)
        return kExitUsage;
    const FileStamp before = StampFile(file);
    int32_t result = ExportToXml(KvText(*path), nullptr, tool.Password());
    tool.PrintLine(CallResultLine("export", result));
    return ReportExport(tool, file, result, before, false);
}

int RunPlrList(Tool& tool, const CommandArgs& args) {
    if (int status = RefuseStdout(tool, args.positional[0], "plr-list"))
        return status;
    std::optional<std::u16string> path = ArgumentText(tool, args.positional[0], "FILE");
    std::optional<std::u16string> list =
        path ? ArgumentText(tool, args.positional[1], "TEXT") : std::nullopt;
    if (!list)
        return kExitUsage;
    int32_t result = ExportPLRList(KvText(*path), KvText(*list));
    int status = ReportCall(tool, "plr-list", result);
    if (result == -1) {
        FileCause cause = ExportFailureCause(args.positional[0]);
        if (args.positional[1].find("]]>") != std::string::npos)
            cause.text =
                "TEXT holds \"]]>\", which cannot stand inside the document's CDATA "
                "section";
        tool.Fail(0, CauseLine(args.positional[0], cause));
    }
    return status;
}

int ValidateImport(Tool& tool, const CommandArgs& args) {
    if (args.Flag(kExitCodeFlag) && !args.Flag(kDryRunFlag))
        return UsageError(tool, nullptr,
                          std::string(kExitCodeFlag) + " goes with " + kDryRunFlag + " only");
    return kExitOk;
}

int ValidateOp(Tool& tool, const CommandArgs& args) {
    if (args.Flag(kDryRunFlag) && !IsImportWord(args.positional[0]))
        return UsageError(tool, nullptr,
                          std::string(kDryRunFlag) + " is for the import words of op only");
    return ValidateImport(tool, args);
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
    if (IsImportWord(word)) {
        ImportRun run(tool, args, label, ImportModeOf(word));
        return run.Run(args.positional[1], [&](const kv_wchar* path) {
            return AdvancedOp(path, KvText(*operation), KvText(number), tool.Password());
        });
    }
    const std::string& target = args.positional[1];
    if (word == kInstallerExportWord)
        if (int status = RefuseStdout(tool, target, label))
            return status;
    std::optional<std::u16string> text = ArgumentText(tool, target, "TEXT");
    if (!text)
        return kExitUsage;
    const FileStamp before = StampFile(target);
    int32_t result = AdvancedOp(KvText(*text), KvText(*operation), KvText(number), tool.Password());
    int status = ReportCall(tool, label, result);
    if (word == kInstallerExportWord)
        return std::max(status, ReportExport(tool, target, result, before, true));
    if (!IsOpWord(word)) {
        tool.Fail(0, "AdvancedOp has no operation " + word + "; did you mean " +
                         NearestOpWord(word) + "?");
        return kExitUsage;
    }
    return status;
}

}  // namespace kvtool
