// reg export: a registry key and everything below it as a .reg file, keys and values in the
// registry's own enumeration order (RegEnumKeyExW, RegEnumValueW), each key's values before its
// subkeys, as regedit writes them.
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "file_io.h"
#include "key_enum.h"
#include "reg_path.h"
#include "reg_writer.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

constexpr char kDefaultExportKey[] = "software\\Quillmar\\Tallowin";

std::string Utf8(const std::u16string& text) {
    return EncodeUtf8(text);
}

class Exporter {
public:
    Exporter(Tool& tool, RegWriter& writer) : m_tool(tool), m_writer(writer) {}

    // Writes the key at path and everything below it. 0, or the status of the failure printed.
    int ExportKey(HKEY key, const std::u16string& full_path);

    size_t Keys() const { return m_keys; }
    size_t Values() const { return m_values; }

private:
    int ExportValues(HKEY key, const std::u16string& full_path);
    int Failed(const std::u16string& full_path, LSTATUS status) {
        return m_tool.Fail(kExitIoError, "cannot read the key " + Utf8(full_path) + " (error " +
                                             std::to_string(status) + ")");
    }

    Tool& m_tool;
    RegWriter& m_writer;
    ValueReader m_value;
    size_t m_keys = 0;
    size_t m_values = 0;
};

int Exporter::ExportValues(HKEY key, const std::u16string& full_path) {
    for (DWORD index = 0;; ++index) {
        LSTATUS status = m_value.Read(key, index);
        if (status == ERROR_NO_MORE_ITEMS)
            return kExitOk;
        if (status != ERROR_SUCCESS)
            return Failed(full_path, status);
        m_writer.Value(m_value.Name(), m_value.Type(), m_value.Data(), m_value.Size());
        ++m_values;
    }
}

int Exporter::ExportKey(HKEY key, const std::u16string& full_path) {
    m_writer.Key(full_path);
    ++m_keys;
    if (int status = ExportValues(key, full_path))
        return status;
    std::u16string buffer;
    for (DWORD index = 0;; ++index) {
        std::u16string sub_name;
        LSTATUS status = SubkeyName(key, index, buffer, sub_name);
        if (status == ERROR_NO_MORE_ITEMS)
            return kExitOk;
        if (status != ERROR_SUCCESS)
            return Failed(full_path, status);
        std::u16string sub_path = full_path + u'\\' + sub_name;
        RegistryKey sub;
        status = RegOpenKeyExW(key, WinText(sub_name), 0, KEY_READ, sub.Put());
        if (status != ERROR_SUCCESS)
            return Failed(sub_path, status);
        if (int failed = ExportKey(sub.Get(), sub_path))
            return failed;
    }
}

}  // namespace

int RunRegExport(Tool& tool, const CommandArgs& args) {
    const std::string& file = args.positional[0];
    RegPath path;
    std::string error;
    if (!ParseKeyArgument(args.positional.size() > 1 ? args.positional[1] : kDefaultExportKey, path,
                          error))
        return tool.Fail(kExitUsage, error);
    std::u16string full_path = FullPath(path);

    RegistryKey key;
    LSTATUS status = RegOpenKeyExW(path.root, WinText(path.below), 0, KEY_READ, key.Put());
    if (status == ERROR_FILE_NOT_FOUND)
        return tool.Fail(kExitNoInput, "the key " + Utf8(full_path) + " does not exist");
    if (status != ERROR_SUCCESS)
        return tool.Fail(kExitIoError, "cannot open the key " + Utf8(full_path) + " (error " +
                                           std::to_string(status) + ")");

    RegWriter writer;
    Exporter exporter(tool, writer);
    if (int failed = exporter.ExportKey(key.Get(), full_path))
        return failed;
    const bool to_stdout = file == "-";
    std::string bytes =
        EncodeRegFile(writer.Finish(), to_stdout ? RegEncoding::kStdout : RegEncoding::kFile);
    std::string reason;
    if (!WriteWholeFile(file, bytes, reason))
        return tool.Fail(kExitCannotCreate, "cannot write " + file + ": " + reason);
    if (!to_stdout)
        tool.PrintLine("reg export: result 0, keys " + std::to_string(exporter.Keys()) +
                       ", values " + std::to_string(exporter.Values()));
    return kExitOk;
}

}  // namespace kvtool
