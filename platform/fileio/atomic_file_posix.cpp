// Atomic file replacement with the POSIX file calls: exclusive creation of a uniquely named
// temporary file in the target's folder, fsync, rename over the target, fsync of the folder.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kv {
namespace {

constexpr int kNameAttempts = 100;

// The file the save replaces: the target itself, or where a symbolic link points.
std::string ResolveTarget(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return path;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates a new file beside target that nobody else has; -1 when none can be made.
int CreateTemporary(const std::string& target, std::string& name) {
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        name = target + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Fills and closes the temporary file; false when any step fails.
bool FillTemporary(int fd, const std::string& target,
                   const std::function<bool(std::FILE*)>& write) {
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        // Keeps the owner where we may (as a privileged user); otherwise the file is ours.
        int owned = fchown(fd, st.st_uid, st.st_gid);
        (void)owned;
        if (fchmod(fd, st.st_mode & 0777) != 0) {
            close(fd);
            return false;
        }
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    bool ok = write(file);
    ok = std::fflush(file) == 0 && ok;
    ok = std::ferror(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    if (path.empty())
        return false;
    const std::string target = ResolveTarget(path);
    // An existing file that the caller may not write is refused, as opening it for writing
    // would refuse it: the rename alone would replace it whatever its permissions.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT)
        return false;
    std::string temporary;
    int fd = CreateTemporary(target, temporary);
    if (fd < 0)
        return false;
    if (!FillTemporary(fd, target, write) || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

}  // namespace kv
