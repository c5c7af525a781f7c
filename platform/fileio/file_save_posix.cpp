// Saving a file with the POSIX file calls: rename of a temporary file over an ordinary file,
// a plain write into everything else.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/file_save.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 100;

SaveResult Failed(const char* step, int error) {
    SaveResult result;
    result.step = step;
    result.reason = error != 0 ? std::generic_category().message(error)
                               : std::string("the document could not be written");
    return result;
}

SaveResult Saved() {
    SaveResult result;
    result.ok = true;
    return result;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// What the temporary file must take from the file it replaces; absent for a new file.
struct Keep {
    uid_t owner;
    gid_t group;
    mode_t mode;
};

// Whether the file at target, whose status is st, can be replaced by a new file without anyone
// noticing but through its content: one name only (the others would keep the old content), a
// folder we may write, and no access list beyond its mode (the new file would not carry it).
bool CanReplace(const std::string& target, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return false;
    if (faccessat(AT_FDCWD, FolderOf(target).c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    return getxattr(target.c_str(), "system.posix_acl_access", nullptr, 0) < 0;
}

// A new file beside target with a short name of fixed length (the target's own name may already
// be as long as a name can be); -1 with errno when none can be made.
int CreateTemporary(const std::string& target, std::string& name) {
    static std::atomic<unsigned> serial{0};
    const std::string folder = FolderOf(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const unsigned mix = (static_cast<unsigned>(getpid()) * 2654435761u) ^ (serial++ * 40503u) ^
                             static_cast<unsigned>(std::time(nullptr));
        char leaf[32];
        std::snprintf(leaf, sizeof(leaf), ".kvsave-%08x.tmp", mix);
        name = folder + "/" + leaf;
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Writes through the stream on fd and closes it; sync: flush it to the disk too.
SaveResult WriteAndClose(int fd, bool sync, const std::function<bool(std::FILE*)>& write) {
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return Failed("open", error);
    }
    errno = 0;
    if (!write(file) || std::fflush(file) != 0 || std::ferror(file) != 0) {
        const int error = errno;
        std::fclose(file);
        return Failed("write", error);
    }
    if (sync && fsync(fileno(file)) != 0) {
        const int error = errno;
        std::fclose(file);
        return Failed("sync", error);
    }
    if (std::fclose(file) != 0)
        return Failed("close", errno);
    return Saved();
}

enum class Replace { kDone, kFailed, kInPlace };

// The atomic save: a temporary file that takes keep (when given), filled, flushed and renamed
// over target. kInPlace when the temporary file cannot be made or cannot take what it must keep
// (nothing has been touched then).
Replace ReplaceWhole(const std::string& target, const Keep* keep,
                     const std::function<bool(std::FILE*)>& write, SaveResult& result) {
    std::string temporary;
    const int fd = CreateTemporary(target, temporary);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG)
            return Replace::kInPlace;
        result = Failed("create temporary file", error);
        return Replace::kFailed;
    }
    if (keep != nullptr) {
        // Another owner or group is given away only where we may (as a privileged user).
        const bool owned = keep->owner == geteuid() && keep->group == getegid();
        if ((!owned && fchown(fd, keep->owner, keep->group) != 0) || fchmod(fd, keep->mode) != 0) {
            close(fd);
            unlink(temporary.c_str());
            return Replace::kInPlace;
        }
    }
    result = WriteAndClose(fd, true, write);
    if (result.ok && rename(temporary.c_str(), target.c_str()) != 0)
        result = Failed("replace", errno);
    if (!result.ok) {
        unlink(temporary.c_str());
        return Replace::kFailed;
    }
    SyncFolder(FolderOf(target));
    return Replace::kDone;
}

// The in-place save: open for writing (creating, truncating), write, and flush to the disk where
// the kind of file has one. A FIFO without a reader is refused rather than waited for.
SaveResult WriteInPlace(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return Failed("open", errno);
    const int flags = fcntl(fd, F_GETFL);
    struct stat st;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        return Failed("open", error);
    }
    return WriteAndClose(fd, S_ISREG(st.st_mode), write);
}

}  // namespace

SaveResult SaveFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    if (path.empty())
        return Failed("open", ENOENT);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            return Failed("inspect", errno);
        SaveResult result;
        if (ReplaceWhole(path, nullptr, write, result) != Replace::kInPlace)
            return result;
        return WriteInPlace(path, write);
    }
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        // The link stays; what it points to is saved. A dangling link is written through.
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr)
            return WriteInPlace(path, write);
        target = real;
        std::free(real);
        if (stat(target.c_str(), &st) != 0)
            return WriteInPlace(path, write);
    }
    // A file that we may not write is refused, as opening it for writing would refuse it: a
    // rename would replace it whatever its permissions.
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
        return Failed("open", errno);
    if (CanReplace(target, st)) {
        const Keep keep{st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
        SaveResult result;
        if (ReplaceWhole(target, &keep, write, result) != Replace::kInPlace)
            return result;
    }
    return WriteInPlace(target, write);
}

}  // namespace platform
