// reg query: a key's values and subkeys, or one value, in reg.exe's own lines. A key line
// (HKEY_LOCAL_MACHINE\...), then one line per value: four spaces, the name ("(Default)" for the
// unnamed value), four spaces, the type name, four spaces, the data. /s walks every key below;
// /s with /v or /ve searches them for that value. Protected strings are printed as stored.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "consistent_read.h"
#include "exit_status.h"
#include "key_enum.h"
#include "reg_switches.h"
#include "reg_value_text.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

constexpr char kIndent[] = "    ";
constexpr char kNotFound[] = "The system was unable to find the specified registry key or value";

std::string ValueLine(const std::string& name, DWORD type, const BYTE* data, size_t size) {
    return kIndent + (name.empty() ? std::string("(Default)") : name) + kIndent + TypeName(type) +
           kIndent + DataText(type, data, size) + "\n";
}

// One value by name; its data grows to what the registry reports.
LSTATUS ReadValue(HKEY key, const std::u16string& name, DWORD& type, std::vector<BYTE>& data) {
    data.resize(256);
    for (;;) {
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegQueryValueExW(key, WinText(name), nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA && size > data.size() && size <= kMaxValueDataBytes) {
            data.resize(size);
            continue;
        }
        if (status == ERROR_SUCCESS)
            data.resize(size);
        return status;
    }
}

class Query {
public:
    Query(const RegSwitches& switches, ReadWalk& walk) : m_switches(switches), m_walk(walk) {}

    // The whole output in out. ERROR_SUCCESS, or the failure, with failed naming its key.
    LSTATUS Run(HKEY key, const std::u16string& full_path, std::string& out);

    size_t Matches() const { return m_matches; }
    std::u16string failed;

private:
    LSTATUS Values(HKEY key, std::string& lines);
    LSTATUS Subkeys(HKEY key, std::vector<std::u16string>& names);
    // The line of the value that /v or /ve names; empty when the key has no such value.
    LSTATUS NamedValue(HKEY key, std::string& line);
    LSTATUS Below(HKEY key, const std::u16string& full_path, std::string& out);
    LSTATUS Fail(const std::u16string& path, LSTATUS status) {
        failed = path;
        return status;
    }

    const RegSwitches& m_switches;
    ReadWalk& m_walk;
    ValueReader m_value;
    std::u16string m_buffer;
    size_t m_matches = 0;
};

LSTATUS Query::Values(HKEY key, std::string& lines) {
    return m_value.ForEach(key, [&](const ValueReader& value) {
        lines += ValueLine(EncodeUtf8(value.Name()), value.Type(), value.Data(), value.Size());
    });
}

LSTATUS Query::Subkeys(HKEY key, std::vector<std::u16string>& names) {
    for (DWORD index = 0;; ++index) {
        std::u16string name;
        LSTATUS status = SubkeyName(key, index, m_buffer, name);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        names.push_back(name);
    }
}

LSTATUS Query::NamedValue(HKEY key, std::string& line) {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    LSTATUS status = ReadValue(key, m_switches.name, type, data);
    if (status == ERROR_FILE_NOT_FOUND)
        return ERROR_SUCCESS;
    if (status == ERROR_SUCCESS)
        line = ValueLine(m_switches.default_value ? std::string() : *m_switches.value_name, type,
                         data.data(), data.size());
    return status;
}

// With /s: every key below, each as its key line, its lines and a blank line; in a search only
// the keys that hold the value.
LSTATUS Query::Below(HKEY key, const std::u16string& full_path, std::string& out) {
    std::vector<std::u16string> names;
    if (LSTATUS status = Subkeys(key, names))
        return Fail(full_path, status);
    for (const std::u16string& name : names) {
        const std::u16string sub_path = full_path + u'\\' + name;
        RegistryKey sub;
        LSTATUS status = OpenListedSubkey(key, name, sub.Put());
        if (status != ERROR_SUCCESS)
            return Fail(sub_path, status);
        m_walk.Note(sub.Get(), sub_path);
        std::string lines;
        status = m_switches.NamesValue() ? NamedValue(sub.Get(), lines) : Values(sub.Get(), lines);
        if (status != ERROR_SUCCESS)
            return Fail(sub_path, status);
        if (!m_switches.NamesValue() || !lines.empty()) {
            out += EncodeUtf8(sub_path) + "\n" + lines + "\n";
            m_matches += lines.empty() ? 0 : 1;
        }
        if (LSTATUS failed_below = Below(sub.Get(), sub_path, out))
            return failed_below;
    }
    return ERROR_SUCCESS;
}

LSTATUS Query::Run(HKEY key, const std::u16string& full_path, std::string& out) {
    m_walk.Note(key, full_path);
    out = "\n";
    const std::string key_line = EncodeUtf8(full_path) + "\n";
    std::string lines;
    LSTATUS status = m_switches.NamesValue() ? NamedValue(key, lines) : Values(key, lines);
    if (status != ERROR_SUCCESS)
        return Fail(full_path, status);
    if (!lines.empty()) {
        out += key_line + lines + "\n";
        ++m_matches;
    }
    if (m_switches.recursive) {
        status = Below(key, full_path, out);
        if (status == ERROR_SUCCESS && m_switches.NamesValue())
            out += "Search complete. Number of matches found: " + std::to_string(m_matches) + "\n";
        return status;
    }
    if (m_switches.NamesValue()) {
        // An unnamed value that was never set, as reg.exe shows it.
        if (lines.empty() && m_switches.default_value)
            out += key_line + kIndent + "(Default)" + kIndent + "REG_SZ" + kIndent +
                   "(value not set)\n";
        return ERROR_SUCCESS;
    }
    std::vector<std::u16string> names;
    if (LSTATUS failed_list = Subkeys(key, names))
        return Fail(full_path, failed_list);
    for (const std::u16string& name : names)
        out += EncodeUtf8(full_path + u'\\' + name) + "\n";
    return ERROR_SUCCESS;
}

}  // namespace

int RunRegQuery(Tool& tool, const CommandArgs& args) {
    RegSwitches switches;
    std::string error;
    if (!ParseRegSwitches(RegVerb::kQuery, args.positional, switches, error))
        return UsageError(tool, FindCommandNamed("reg query"), error);
    const std::u16string full_path = FullPath(switches.key);
    const std::string full_text = EncodeUtf8(full_path);

    std::string out;
    size_t matches = 0;
    const KeyRead read = ReadKeyInOneState(
        switches.key, full_path, [&](ReadWalk& walk, HKEY key, std::u16string& failed) {
            Query query(switches, walk);
            const LSTATUS walked = query.Run(key, full_path, out);
            matches = query.Matches();
            failed = query.failed;
            return walked;
        });
    if (read.outcome != WalkOutcome::kRead)
        return ReadFailed(tool, read, std::string(kNotFound) + ": " + full_text, full_text);
    const bool missing = switches.value_name && matches == 0;
    const bool none_found = switches.recursive && switches.NamesValue() && matches == 0;
    if (!missing || switches.recursive) {  // a search says how many it found, also none
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }
    if (missing || none_found)
        return tool.Fail(kExitNoInput,
                         std::string(kNotFound) + ": " + full_text +
                             (switches.default_value ? " (Default)"
                                                     : " value \"" + *switches.value_name + "\"") +
                             (switches.recursive ? " or below" : ""));
    return kExitOk;
}

}  // namespace kvtool
