// reg add: one value set, or one key created, with reg.exe's switches. A value that exists is
// replaced only with /f. The key and the value land in one transaction; no change notice is
// posted (this is no import).
#include <string>

#include "command.h"
#include "exit_status.h"
#include "platform/registry_transaction.h"
#include "reg_switches.h"
#include "reg_value_text.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

// Goes by /v alone, so a run with only /t, /d or /s gets the label of the unnamed value.
std::string ValueLabel(const RegSwitches& switches) {
    return switches.value_name ? "the value \"" + *switches.value_name + "\"" : "the unnamed value";
}

}  // namespace

int RunRegAdd(Tool& tool, const CommandArgs& args) {
    const Command* command = FindCommandNamed("reg add");
    RegSwitches switches;
    std::string error;
    if (!ParseRegSwitches(RegVerb::kAdd, args.positional, switches, error))
        return UsageError(tool, command, error);
    // /t, /d or /s without /v is the unnamed value, as in reg.exe; nothing at all: the key alone.
    const bool sets_value =
        switches.NamesValue() || switches.type || switches.data || switches.separator;
    const std::u16string& name = switches.name;
    // REG_SZ stands unless /t names another type, so /d 5 without /t stores the text 5 and not a
    // number.
    DWORD type = REG_SZ;
    if (switches.type && !TypeFromName(*switches.type, type))
        return UsageError(tool, command, "reg add does not take the type " + *switches.type);
    // Tested once the type is settled: /s without /t is refused too, because the type is then
    // still REG_SZ.
    if (switches.separator && type != REG_MULTI_SZ)
        return UsageError(tool, command, "/s SEP is for REG_MULTI_SZ data only");
    // A number has no empty form, so /d is required for these three types. The others go on
    // without it, and DataFromText gets an empty string in its place.
    const bool number = type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN || type == REG_QWORD;
    if (number && !switches.data)
        return UsageError(tool, command, "a " + TypeName(type) + " needs its number in /d");
    std::string bytes;
    // The data is converted before the transaction starts, so text that does not fit the type ends
    // the run with the registry untouched. When only the key is wanted this step is skipped and
    // bytes stays empty.
    if (sets_value &&
        !DataFromText(type, switches.data.value_or(std::string()),
                      switches.separator ? &*switches.separator : nullptr, bytes, error))
        return tool.Fail(kExitDataError, error + "; nothing was written");

    const std::string full_path = EncodeUtf8(FullPath(switches.key));
    // Every failure from here on returns before Commit, and the messages that say nothing was
    // written rest on that: a key created below must not outlive a value that could not be set.
    platform::RegistryTransaction transaction;
    if (!transaction.Active())
        return tool.Fail(kExitIoError, "cannot start a transaction on the registry store");
    RegistryKey key;
    // RegCreateKeyExW opens the key when it exists and otherwise creates it with its missing
    // parents. An existing key is therefore no error, and /f matters only for a value.
    LSTATUS status = RegCreateKeyExW(switches.key.root, WinText(switches.key.below), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                                     key.Put(), nullptr);
    if (status != ERROR_SUCCESS)
        return tool.Fail(kExitIoError, "cannot create the key " + full_path + " (error " +
                                           std::to_string(status) + ")");
    if (sets_value) {
        // With null buffers the query only asks whether the value exists; its type and data are
        // not fetched. The test has to come before the write, which would replace an old value
        // without a word.
        status = RegQueryValueExW(key.Get(), WinText(name), nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_SUCCESS && !switches.force)
            return tool.Fail(kExitCannotCreate, ValueLabel(switches) + " of " + full_path +
                                                    " exists already; /f replaces it. Nothing "
                                                    "was written");
        status = RegSetValueExW(key.Get(), WinText(name), 0, type,
                                reinterpret_cast<const BYTE*>(bytes.data()),
                                static_cast<DWORD>(bytes.size()));
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot write " + ValueLabel(switches) + " of " +
                                               full_path + " (error " + std::to_string(status) +
                                               ")");
    }
    // Success is reported only after the commit, since until then neither the key nor the value is
    // final.
    if (!transaction.Commit())
        return tool.Fail(kExitIoError, "the registry store refused to commit; nothing was written");
    tool.PrintLine("reg add: result 0");
    return kExitOk;
}

}  // namespace kvtool
