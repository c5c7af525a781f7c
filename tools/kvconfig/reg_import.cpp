// reg import: merges a .reg file into the registry. The whole file is read first; only a file
// whose every line could be read is applied, and all of it inside one registry transaction, so
// that a refused file, or a write that fails half-way, leaves the registry as it was.
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "registry_status.h"
#include "file_io.h"
#include "platform/registry_transaction.h"
#include "reg_reader.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

// Totals for the result line. A key counts each time the file names it, new or not; deleted takes
// in both keys and values, and a key deleted with everything below it counts as one.
struct ImportCounts {
    size_t keys = 0;
    size_t values = 0;
    size_t deleted = 0;
};

// For a deletion, a target that is not there is as good as one just removed.
bool Gone(LSTATUS status) {
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Applies one key's edits. ERROR_SUCCESS, or the failing status with what names the target.
LSTATUS ApplyKey(const RegKeyEdit& edit, ImportCounts& counts, std::u16string& what, size_t& line) {
    // Both are set before the first registry call, so that a failure at any step already has its
    // place in the file and its target.
    line = edit.line;
    what = FullPath(edit.path);
    if (edit.remove) {
        // A key that does not exist returns early as a success and is not counted as deleted.
        LSTATUS status = RegDeleteTreeW(edit.path.root, WinText(edit.path.below));
        if (status == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;  // nothing to delete
        if (status != ERROR_SUCCESS)
            return status;
        // RegDeleteTreeW may leave the key itself, empty.
        status = RegDeleteKeyW(edit.path.root, WinText(edit.path.below));
        // Not found is accepted because RegDeleteTreeW may have removed the key along with its
        // contents.
        if (!Gone(status))
            return status;
        ++counts.deleted;
        return ERROR_SUCCESS;
    }
    RegistryKey key;
    // Opens an existing key or creates it with its missing parents. Values already in the key that
    // the file does not mention stay, which is what makes the import a merge.
    LSTATUS status =
        RegCreateKeyExW(edit.path.root, WinText(edit.path.below), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    ++counts.keys;
    for (const RegValueEdit& value : edit.values) {
        // From here a failure is reported at the value's own line and no longer at that of its
        // key.
        line = value.line;
        if (value.remove) {
            status = RegDeleteValueW(key.Get(), WinText(value.name));
            if (status == ERROR_SUCCESS)
                ++counts.deleted;
            else if (status == ERROR_FILE_NOT_FOUND)
                status = ERROR_SUCCESS;  // nothing to delete
        } else {
            // An empty name sets the key's default value. The bytes are stored as the reader left
            // them, under the type it gave.
            status = RegSetValueExW(key.Get(), WinText(value.name), 0, value.type,
                                    reinterpret_cast<const BYTE*>(value.data.data()),
                                    static_cast<DWORD>(value.data.size()));
            if (status == ERROR_SUCCESS)
                ++counts.values;
        }
        if (status != ERROR_SUCCESS) {
            // what already holds the key's path, so the value is appended: HKEY_LOCAL_MACHINE\a
            // becomes HKEY_LOCAL_MACHINE\a value "b".
            what += value.name.empty() ? u" default value" : u" value \"" + value.name + u"\"";
            return status;
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

int RunRegImport(Tool& tool, const CommandArgs& args) {
    const std::string& file = args.positional[0];
    // Standard input can be read only once, so it is claimed before the read and refused if
    // something else in the run has it.
    if (file == "-" && !tool.TakeStdin())
        return tool.Fail(kExitUsage, "standard input is already in use");
    std::string bytes;
    std::string reason;
    if (!ReadWholeFile(file, bytes, reason))
        return tool.Fail(kExitNoInput, "cannot read the .reg file " + file + ": " + reason);

    std::vector<RegKeyEdit> edits;
    RegReadError error;
    // The file is parsed to its end before the transaction starts, so an error in its last line
    // still stops the first edit.
    if (!ReadRegFile(bytes, edits, error))
        return tool.Fail(kExitDataError, file + " line " + std::to_string(error.line) + ": " +
                                             error.message + "; nothing was imported");

    platform::RegistryTransaction transaction;
    if (!transaction.Active())
        return tool.Fail(kExitIoError, "cannot start a transaction on the registry store; " + file +
                                           " was not imported");
    ImportCounts counts;
    // The order of the file matters: a [-KEY] followed by [KEY] gives a key with only the values
    // listed there, while the reverse order leaves no key. The first failure returns before
    // Commit, which drops the edits already applied.
    for (const RegKeyEdit& edit : edits) {
        std::u16string what;
        size_t line = 0;
        LSTATUS status = ApplyKey(edit, counts, what, line);
        // A path the registry rejects as malformed is put down to the input, hence the usage
        // status; other failures count as I/O errors.
        if (status != ERROR_SUCCESS)
            return tool.Fail(status == ERROR_BAD_PATHNAME ? kExitUsage : kExitIoError,
                             file + " line " + std::to_string(line) + ": cannot write " +
                                 EncodeUtf8(what) + ": " + RegistryStatusText(status) +
                                 "; nothing was imported");
    }
    // The counts are printed only after this succeeds, as until then they describe edits that may
    // still be dropped.
    if (!transaction.Commit())
        return tool.Fail(kExitIoError,
                         "the registry store refused to commit; " + file + " was not imported");
    tool.PrintLine("reg import: result 0, keys " + std::to_string(counts.keys) + ", values " +
                   std::to_string(counts.values) + ", deleted " + std::to_string(counts.deleted));
    return kExitOk;
}

}  // namespace kvtool
