#include "dry_run.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "dry_run_copy.h"
#include "exit_status.h"
#include "file_io.h"
#include "last_error.h"
#include "reg_diff.h"
#include "reg_writer.h"
#include "registry_image.h"
#include "registry_key.h"
#include "registry_status.h"
#include "result_line.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

namespace {

// The image of the root with only the key path compared below it: each key on the way holds
// the next one alone (no values), and the path ends where a key on it does not exist.
LSTATUS ReadComparedPath(const DryRunRoot& root, ImageKey& image, std::u16string& failed) {
    HKEY parent = root.key;
    RegistryKey opened;
    std::u16string path = root.name;
    ImageKey* at = &image;
    size_t start = 0;
    for (;;) {
        size_t end = root.compared.find(u'\\', start);
        std::u16string name = root.compared.substr(start, end - start);
        path += u'\\' + name;
        RegistryKey sub;
        LSTATUS status = RegOpenKeyExW(parent, WinText(name), 0, KEY_READ, sub.Put());
        if (status == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) {
            failed = path;
            return status;
        }
        at->subkeys.emplace_back();
        at = &at->subkeys.back();
        at->name = name;
        opened = std::move(sub);
        parent = opened.Get();
        if (end == std::u16string::npos)
            return ReadRegistryImage(parent, path, *at, failed);
        start = end + 1;
    }
}

// The roots of the copy, as the import finds them or left them. 0, or the status of the
// failure printed.
int ReadRoots(Tool& tool, const std::vector<DryRunRoot>& roots, std::vector<ImageKey>& images) {
    images.assign(roots.size(), ImageKey());
    for (size_t i = 0; i < roots.size(); ++i) {
        std::u16string failed;
        LSTATUS status = roots[i].compared.empty()
                             ? ReadRegistryImage(roots[i].key, roots[i].name, images[i], failed)
                             : ReadComparedPath(roots[i], images[i], failed);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot read the key " + EncodeUtf8(failed) + ": " +
                                               RegistryStatusText(status));
    }
    return kExitOk;
}

}  // namespace

int RunDryRun(Tool& tool, const std::string& label, const std::function<int32_t()>& import,
              bool exit_code) {
    std::vector<DryRunRoot> roots;
    std::vector<ImageKey> before;
    std::vector<ImageKey> after;
    int32_t result = 0;
    uint32_t last_error = 0;
    {
        DryRunCopy copy;
        if (int failed = copy.Select(tool))
            return failed;
        roots = copy.Roots();
        // The state before is read from the copy, which nobody else writes: it is the state
        // the import starts from, whole, whatever other processes change meanwhile.
        if (int failed = ReadRoots(tool, roots, before))
            return failed;
        ClearLastError();
        result = import();
        last_error = ReadLastError();
        if (int failed = ReadRoots(tool, roots, after))
            return failed;
        if (int failed = copy.Restore(tool))
            return failed;
    }

    RegWriter writer;
    size_t keys = 0;
    size_t values = 0;
    for (size_t i = 0; i < roots.size(); ++i) {
        RegDiffCounts counts = WriteRegDiff(roots[i].name, before[i], after[i], writer);
        keys += counts.keys_deleted + counts.keys_written;
        values += counts.values_deleted + counts.values_written;
    }
    std::string reason;
    if (!WriteWholeFile("-", EncodeRegFile(writer.Finish(), RegEncoding::kStdout), reason))
        return tool.Fail(kExitCannotCreate,
                         "cannot write the changes to standard output: " + reason);
    std::string line = ImportResultLine(label + " " + kDryRunFlag, result, last_error) + "\n";
    if (exit_code)
        line +=
            std::to_string(keys) + " keys, " + std::to_string(values) + " values would change\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    int status = ImportExitStatus(result, last_error);
    if (exit_code && keys + values > 0)
        status = std::max(status, static_cast<int>(kExitWouldChange));
    return status;
}

}  // namespace kvtool
