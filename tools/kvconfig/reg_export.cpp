// reg export: a registry key and everything below it as a .reg file, keys and values in the
// registry's own enumeration order (RegEnumKeyExW, RegEnumValueW), each key's values before its
// subkeys, as regedit writes them. The walk reads one state of the registry, whole.
#include <string>
#include <vector>

#include "command.h"
#include "consistent_read.h"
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

// Used when the command has no second argument. It names no root, so ParseKeyArgument places it
// below HKEY_LOCAL_MACHINE.
constexpr char kDefaultExportKey[] = "software\\Quillmar\\Tallowin";

// One depth-first walk over a key. The counts and failed add up over the whole recursion, so a new
// walk needs a new object.
class Exporter {
public:
    Exporter(ReadWalk& walk, RegWriter& writer) : m_walk(walk), m_writer(writer) {}

    // Writes the key at full_path and everything below it. ERROR_SUCCESS, or the failure, with
    // failed naming its key.
    LSTATUS ExportKey(HKEY key, const std::u16string& full_path);

    size_t Keys() const { return m_keys; }
    size_t Values() const { return m_values; }
    std::u16string failed;

private:
    LSTATUS ExportValues(HKEY key);
    LSTATUS Fail(const std::u16string& full_path, LSTATUS status) {
        failed = full_path;
        return status;
    }

    ReadWalk& m_walk;
    RegWriter& m_writer;
    // One reader serves the whole walk. That works because ExportValues is done with a key before
    // ExportKey goes down to its subkeys.
    ValueReader m_value;
    size_t m_keys = 0;
    size_t m_values = 0;
};

LSTATUS Exporter::ExportValues(HKEY key) {
    // The reader hands over one value at a time and the writer takes it inside the callback,
    // before the reader moves on to the next.
    return m_value.ForEach(key, [&](const ValueReader& value) {
        m_writer.Value(value.Name(), value.Type(), value.Data(), value.Size());
        ++m_values;
    });
}

LSTATUS Exporter::ExportKey(HKEY key, const std::u16string& full_path) {
    // The walk is told of the key before anything in it is read, and the key's line goes out
    // before its values, which belong to the last key written.
    m_walk.Note(key, full_path);
    m_writer.Key(full_path);
    ++m_keys;
    if (LSTATUS status = ExportValues(key))
        return Fail(full_path, status);
    std::u16string buffer;
    for (DWORD index = 0;; ++index) {
        std::u16string sub_name;
        // Running out of items is the only successful way out of this loop. A failure to list is
        // blamed on the parent, whose enumeration broke, and a failure to open on the subkey.
        LSTATUS status = SubkeyName(key, index, buffer, sub_name);
        if (status == ERROR_NO_MORE_ITEMS)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return Fail(full_path, status);
        std::u16string sub_path = full_path + u'\\' + sub_name;
        RegistryKey sub;
        status = OpenListedSubkey(key, sub_name, sub.Put());
        if (status != ERROR_SUCCESS)
            return Fail(sub_path, status);
        // Passed on as it is, without Fail: the deeper call has already put its own path in
        // failed, and setting it again at each level would end up naming the top key.
        if (LSTATUS failed_below = ExportKey(sub.Get(), sub_path))
            return failed_below;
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
    const std::u16string full_path = FullPath(path);
    const std::string full_text = EncodeUtf8(full_path);

    RegWriter writer;
    size_t keys = 0;
    size_t values = 0;
    // The callback starts with an empty writer and a new Exporter and overwrites the counts, so if
    // it is called again nothing of an earlier walk stays in the text or the totals.
    const KeyRead read =
        ReadKeyInOneState(path, full_path, [&](ReadWalk& walk, HKEY key, std::u16string& failed) {
            writer = RegWriter();
            Exporter exporter(walk, writer);
            const LSTATUS walked = exporter.ExportKey(key, full_path);
            keys = exporter.Keys();
            values = exporter.Values();
            failed = exporter.failed;
            return walked;
        });
    // The output file is not touched until the whole key has been read, so a failed read leaves an
    // existing file as it was.
    if (read.outcome != WalkOutcome::kRead)
        return ReadFailed(tool, read, "the key " + full_text + " does not exist", full_text);
    const bool to_stdout = file == "-";
    std::string bytes =
        EncodeRegFile(writer.Finish(), to_stdout ? RegEncoding::kStdout : RegEncoding::kFile);
    std::string reason;
    if (!WriteWholeFile(file, bytes, reason))
        return tool.Fail(kExitCannotCreate, "cannot write " + file + ": " + reason);
    // With "-" the .reg text is itself the output, so no result line is added to it.
    if (!to_stdout)
        tool.PrintLine("reg export: result 0, keys " + std::to_string(keys) + ", values " +
                       std::to_string(values));
    return kExitOk;
}

}  // namespace kvtool
