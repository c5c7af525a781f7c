// A dry run's copy on Linux: the registry store copied into a private folder, with the store's
// machine key, the notice folder and the log there too.
#ifndef _WIN32

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "dry_run_copy.h"
#include "dry_run_env.h"
#include "exit_status.h"
#include "platform/secure.h"
#include "reg_path.h"
#include "registry_status.h"
#include "winapi/store.h"

namespace kvtool {

namespace {

// The utility library keeps the machine key of protected registry strings beside the store, in
// STORE.key: the copy must seal under the same key, or its sealed values would not open in the
// store once applied there.
constexpr char kMachineKeySuffix[] = ".key";
constexpr char kCopyName[] = "registry.db";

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

}  // namespace

// Members in the order of their making: the selection goes before the folder does.
struct DryRunCopy::State {
    std::string store;
    CopyFolder folder;
    // No notice reaches the service (nobody listens in the copy's folder), and the library's
    // log of the import stays with the copy.
    std::optional<EnvOverride> pipe;
    std::optional<EnvOverride> log;
    std::optional<StoreSelection> selection;
};

DryRunCopy::DryRunCopy() : m_state(std::make_unique<State>()) {}

DryRunCopy::~DryRunCopy() = default;

int DryRunCopy::Select(Tool& tool) {
    State& s = *m_state;
    s.store = KvRegStorePath();
    if (!s.folder.Make(s.store))
        return tool.Fail(kExitCannotCreate, std::string("cannot make a folder for the copy of "
                                                        "the registry store: ") +
                                                std::strerror(errno));
    const std::string store_key = s.store + kMachineKeySuffix;
    const std::string copy = s.folder.File(kCopyName);
    if (Exists(store_key) && !ShareSecretFile(store_key, copy + kMachineKeySuffix))
        return tool.Fail(kExitIoError,
                         "cannot give the copy of the registry store the machine "
                         "key " +
                             store_key);
    s.pipe.emplace("KVCONFIG_PIPE_DIR", s.folder.Path());
    s.log.emplace("KVCONFIG_LOG_FILE", std::nullopt);
    s.selection.emplace(s.store);
    LSTATUS status = KvRegUseStoreCopy(copy.c_str());
    if (status != ERROR_SUCCESS)
        return tool.Fail(kExitIoError, "cannot copy the registry store " + s.store + ": " +
                                           RegistryStatusText(status));
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        m_roots.push_back({root, RootName(root), std::u16string()});
    return kExitOk;
}

int DryRunCopy::Restore(Tool& tool) {
    State& s = *m_state;
    if (!s.selection)
        return kExitOk;
    const bool selected = s.selection->Restore();
    s.selection.reset();
    s.log.reset();
    s.pipe.reset();
    if (!selected)
        return tool.Fail(kExitIoError, "cannot select the registry store " + s.store + " again");
    // An import that made the machine key made it for the copy: the store takes it over, as
    // the import itself would have made it there.
    const std::string store_key = s.store + kMachineKeySuffix;
    const std::string copy_key = s.folder.File(kCopyName) + kMachineKeySuffix;
    if (Exists(copy_key) && !Exists(store_key) && !ShareSecretFile(copy_key, store_key))
        return tool.Fail(kExitIoError, "cannot keep the machine key " + store_key +
                                           " that the protected values of the changes need");
    return kExitOk;
}

}  // namespace kvtool

#endif
