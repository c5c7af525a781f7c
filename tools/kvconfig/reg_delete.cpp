// reg delete: one value (/v NAME, /ve), every value of a key (/va), or a key and everything below
// it, with reg.exe's switches. Nothing is deleted without /f: the tool never asks. One
// transaction; no change notice is posted (this is no import).
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "key_enum.h"
#include "platform/registry_transaction.h"
#include "reg_switches.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

constexpr char kNotFound[] = "The system was unable to find the specified registry key or value";

// What the switches delete, for the sentences.
std::string Target(const RegSwitches& switches, const std::string& full_path) {
    // Tests the switches from the narrowest target to the widest; the last return is reached only
    // when no value switch was given, which is the case RunRegDelete calls whole_key.
    if (switches.value_name)
        return "the value \"" + *switches.value_name + "\" of " + full_path;
    if (switches.default_value)
        return "the unnamed value of " + full_path;
    if (switches.all_values)
        return "every value of " + full_path;
    return "the key " + full_path + " and everything below it";
}

// Appends the names of the key's values in index order until the registry reports no more items,
// which is the normal end. The caller deletes only after the list is complete, because a deletion
// during the enumeration would shift the indexes: with values a, b, c, deleting index 0 moves b
// there, and reading index 1 next would give c and skip b.
LSTATUS ValueNames(HKEY key, std::vector<std::u16string>& names) {
    ValueReader reader;
    for (DWORD index = 0;; ++index) {
        LSTATUS status = reader.Read(key, index);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        names.push_back(reader.Name());
    }
}

}  // namespace

int RunRegDelete(Tool& tool, const CommandArgs& args) {
    const Command* command = FindCommandNamed("reg delete");
    RegSwitches switches;
    std::string error;
    if (!ParseRegSwitches(RegVerb::kDelete, args.positional, switches, error))
        return UsageError(tool, command, error);
    const std::u16string& name = switches.name;
    // Neither a single value nor /va was asked for, so the key itself is the target.
    const bool whole_key = !switches.NamesValue() && !switches.all_values;
    // An empty path below the root names the root itself, and RegDeleteTreeW on it would empty the
    // whole root. /va on a root passes this test, as it removes values only.
    if (whole_key && switches.key.below.empty())
        return UsageError(tool, command, "a root key cannot be deleted");
    const std::string full_path = EncodeUtf8(FullPath(switches.key));
    const std::string target = Target(switches, full_path);

    platform::RegistryTransaction transaction;
    if (!transaction.Active())
        return tool.Fail(kExitIoError, "cannot start a transaction on the registry store");
    std::vector<std::u16string> names;
    {
        // The handle lives in this block only, so that it is gone before the key itself is deleted
        // further down.
        RegistryKey key;
        LSTATUS status = RegOpenKeyExW(switches.key.root, WinText(switches.key.below), 0,
                                       KEY_READ | KEY_WRITE, key.Put());
        // A missing key has its own exit status and is reported ahead of the /f test.
        if (status == ERROR_FILE_NOT_FOUND)
            return tool.Fail(kExitNoInput, std::string(kNotFound) + ": " + full_path);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot open the key " + full_path + " (error " +
                                               std::to_string(status) + ")");
        // Both branches leave their outcome in status for the shared test below. For a whole key
        // neither runs: status is still the success of the open, names stays empty and the
        // deletion loop does nothing.
        if (switches.NamesValue()) {
            status = RegQueryValueExW(key.Get(), WinText(name), nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_FILE_NOT_FOUND)
                return tool.Fail(kExitNoInput, std::string(kNotFound) + ": " + target);
            names.push_back(name);
        } else if (switches.all_values) {
            status = ValueNames(key.Get(), names);
        }
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError,
                             "cannot read " + target + " (error " + std::to_string(status) + ")");
        // Asked only after the target was found, so a run without /f tells the two cases apart:
        // kExitNoInput for a missing key or named value, kExitCannotCreate for one that /f would
        // delete.
        if (!switches.force)
            return tool.Fail(kExitCannotCreate,
                             "would delete " + target + "; /f deletes it. Nothing was deleted");
        for (const std::u16string& value : names) {
            status = RegDeleteValueW(key.Get(), WinText(value));
            // A value that is already gone is the wanted result, so it does not stop the loop.
            // Another failure returns before Commit, which also drops the deletions made so far.
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return tool.Fail(kExitIoError, "cannot delete " + target + " (error " +
                                                   std::to_string(status) +
                                                   "); nothing was deleted");
        }
    }
    if (whole_key) {
        // RegDeleteTreeW may leave the emptied key behind, so RegDeleteKeyW follows. If the first
        // call took the key as well, the second reports ERROR_FILE_NOT_FOUND, which counts as
        // success here.
        LSTATUS status = RegDeleteTreeW(switches.key.root, WinText(switches.key.below));
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
            status = RegDeleteKeyW(switches.key.root, WinText(switches.key.below));
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return tool.Fail(kExitIoError, "cannot delete " + target + " (error " +
                                               std::to_string(status) + "); nothing was deleted");
    }
    // The deletions above take effect together at this point or not at all.
    if (!transaction.Commit())
        return tool.Fail(kExitIoError, "the registry store refused to commit; nothing was deleted");
    tool.PrintLine("reg delete: result 0");
    return kExitOk;
}

}  // namespace kvtool
