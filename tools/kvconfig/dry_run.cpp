#include "dry_run.h"

#include <algorithm>

#include "exit_status.h"
#include "registry_status.h"
#include "last_error.h"
#include "result_line.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "file_io.h"
#include "platform/secure.h"
#include "reg_diff.h"
#include "reg_path.h"
#include "reg_writer.h"
#include "registry_image.h"
#include "utf.h"
#include "winapi/store.h"
#endif

namespace kvtool {

#ifdef _WIN32

int RunDryRun(Tool& tool, const std::string&, const std::function<int32_t()>&, bool) {
    return tool.Fail(kExitUsage,
                     "--dry-run works on a copy of the Linux registry store; on Windows it is "
                     "not available");
}

#else

namespace {

// The utility library keeps the machine key of protected registry strings beside the store, in
// STORE.key: the copy must seal under the same key, or its sealed values would not open in the
// store once applied there.
constexpr char kMachineKeySuffix[] = ".key";
constexpr char kCopyName[] = "registry.db";

const HKEY kRoots[] = {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER};
constexpr size_t kRootCount = sizeof(kRoots) / sizeof(kRoots[0]);

// Sets (or, with nullopt, removes) an environment variable while the object lives.
class EnvOverride {
public:
    EnvOverride(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvOverride() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A private folder (mode 0700) for the copy, its journal, key and log, removed with all it
// holds when the object goes away. Made beside the store when its folder allows, so that the
// machine key can be linked rather than copied; else in $TMPDIR.
class CopyFolder {
public:
    bool Make(const std::string& store_path) {
        std::vector<std::string> parents;
        size_t slash = store_path.find_last_of('/');
        parents.push_back(slash == std::string::npos ? std::string(".")
                                                     : store_path.substr(0, slash));
        const char* temp = std::getenv("TMPDIR");
        parents.push_back(temp != nullptr && temp[0] != '\0' ? temp : "/tmp");
        for (const std::string& parent : parents) {
            std::string pattern = parent + "/.kvconfig-dry-run-XXXXXX";
            if (mkdtemp(&pattern[0]) != nullptr) {
                m_path = pattern;
                return true;
            }
        }
        return false;
    }
    ~CopyFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    std::string File(const char* name) const { return m_path + "/" + name; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Selects the store at path again when the object goes away.
class StoreSelection {
public:
    explicit StoreSelection(std::string path) : m_path(std::move(path)) {}
    ~StoreSelection() { Restore(); }
    StoreSelection(const StoreSelection&) = delete;
    StoreSelection& operator=(const StoreSelection&) = delete;

    bool Restore() {
        if (m_done)
            return true;
        m_done = true;
        return KvRegUseStore(m_path.c_str()) == ERROR_SUCCESS;
    }

private:
    std::string m_path;
    bool m_done = false;
};

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A machine key file is a few dozen bytes; anything larger is not one.
constexpr size_t kMaxKeyFileBytes = 4096;

// Puts the secret file from at to (which must not exist): a hard link where the file system
// allows, else a copy readable by its owner only, through a buffer wiped afterwards.
bool ShareSecretFile(const std::string& from, const std::string& to) {
    if (link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return false;
    kv::SecureBuffer<char> bytes(kMaxKeyFileBytes + 1);
    size_t size = 0;
    bool read_all = false;
    while (size < bytes.size()) {
        ssize_t got = read(in, bytes.data() + size, bytes.size() - size);
        if (got < 0 && errno == EINTR)
            continue;
        read_all = got == 0;
        if (got <= 0)
            break;
        size += static_cast<size_t>(got);
    }
    close(in);
    if (!read_all || size == 0)
        return false;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0)
        return false;
    bool written = write(out, bytes.data(), size) == static_cast<ssize_t>(size);
    written = fsync(out) == 0 && written;
    written = close(out) == 0 && written;
    if (!written)
        unlink(to.c_str());
    return written;
}

// Both roots of the store in use. 0, or the status of the failure printed.
int ReadRoots(Tool& tool, ImageKey (&images)[kRootCount]) {
    for (size_t i = 0; i < kRootCount; ++i) {
        std::u16string failed;
        LSTATUS status = ReadRegistryImage(kRoots[i], RootName(kRoots[i]), images[i], failed);
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot read the key " + EncodeUtf8(failed) + ": " +
                                               RegistryStatusText(status));
    }
    return kExitOk;
}

}  // namespace

int RunDryRun(Tool& tool, const std::string& label, const std::function<int32_t()>& import,
              bool exit_code) {
    const std::string store = KvRegStorePath();
    CopyFolder folder;
    if (!folder.Make(store))
        return tool.Fail(kExitCannotCreate, std::string("cannot make a folder for the copy of "
                                                        "the registry store: ") +
                                                std::strerror(errno));
    const std::string store_key = store + kMachineKeySuffix;
    const std::string copy = folder.File(kCopyName);
    const std::string copy_key = copy + kMachineKeySuffix;
    if (Exists(store_key) && !ShareSecretFile(store_key, copy_key))
        return tool.Fail(kExitIoError,
                         "cannot give the copy of the registry store the machine "
                         "key " +
                             store_key);

    ImageKey before[kRootCount];
    ImageKey after[kRootCount];
    int32_t result = 0;
    uint32_t last_error = 0;
    {
        // No notice reaches the service (nobody listens in the copy's folder), and the
        // library's log of the import stays with the copy.
        EnvOverride pipe("KVCONFIG_PIPE_DIR", folder.Path());
        EnvOverride log("KVCONFIG_LOG_FILE", std::nullopt);
        StoreSelection selection(store);
        LSTATUS status = KvRegUseStoreCopy(copy.c_str());
        if (status != ERROR_SUCCESS)
            return tool.Fail(kExitIoError, "cannot copy the registry store " + store + ": " +
                                               RegistryStatusText(status));
        // The state before is read from the copy, which nobody else writes: it is the state
        // the import starts from, whole, whatever other processes commit to the store meanwhile.
        if (int failed = ReadRoots(tool, before))
            return failed;
        ClearLastError();
        result = import();
        last_error = ReadLastError();
        if (int failed = ReadRoots(tool, after))
            return failed;
        if (!selection.Restore())
            return tool.Fail(kExitIoError, "cannot select the registry store " + store + " again");
    }
    // An import that made the machine key made it for the copy: the store takes it over, as
    // the import itself would have made it there.
    if (Exists(copy_key) && !Exists(store_key) && !ShareSecretFile(copy_key, store_key))
        return tool.Fail(kExitIoError, "cannot keep the machine key " + store_key +
                                           " that the protected values of the changes need");

    RegWriter writer;
    size_t keys = 0;
    size_t values = 0;
    for (size_t i = 0; i < kRootCount; ++i) {
        RegDiffCounts counts = WriteRegDiff(RootName(kRoots[i]), before[i], after[i], writer);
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

#endif

}  // namespace kvtool
