#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "machine_key.h"
#include "platform/secure.h"
#include "store_files.h"
#include "unique_fd.h"

namespace utilsdll {

namespace {

enum class ReadResult { kOk, kMissing, kBad };

// Reads exactly one key from fd at its start; the key is wiped when the read falls short.
bool ReadKey(int fd, uint8_t key[kAesKeyBytes]) {
    size_t got = 0;
    while (got < kAesKeyBytes) {
        ssize_t n = pread(fd, key + got, kAesKeyBytes - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            kv::SecureWipe(key, kAesKeyBytes);
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool HoldsOneKey(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kAesKeyBytes);
}

// The key file of the last load, kept open: while the path still names that same file (one
// stat), the key is read again through it (one pread) instead of opening the file each time.
// A file rewritten in place is read anew; one replaced, removed or moved away is opened again.
struct HeldKeyFile {
    std::mutex mutex;
    std::string path;
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;

    bool StillNamedBy(const std::string& name) const {
        struct stat st;
        return fd.Get() >= 0 && name == path && lstat(name.c_str(), &st) == 0 && HoldsOneKey(st) &&
               st.st_dev == device && st.st_ino == inode;
    }
};

HeldKeyFile& Held() {
    static HeldKeyFile held;
    return held;
}

// The file must hold exactly one key; when it does, it is kept open in held.
ReadResult ReadKeyFile(const std::string& path, uint8_t key[kAesKeyBytes], HeldKeyFile& held) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0)
        return errno == ENOENT ? ReadResult::kMissing : ReadResult::kBad;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0 || !HoldsOneKey(st) || !ReadKey(fd.Get(), key))
        return ReadResult::kBad;
    held.path = path;
    held.device = st.st_dev;
    held.inode = st.st_ino;
    held.fd = std::move(fd);
    return ReadResult::kOk;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes a new key to a private temporary file and links it into place: the key file appears
// whole or not at all, and when another process got there first its key wins.
bool MakeKeyFile(const std::string& path) {
    kv::SecureBuffer<uint8_t> key(kAesKeyBytes);
    uint8_t tag[8];
    if (!RandomBytes(key.data(), key.size()) || !RandomBytes(tag, sizeof(tag)))
        return false;
    char suffix[64];
    std::snprintf(suffix, sizeof(suffix), ".%ld.%02x%02x%02x%02x%02x%02x%02x%02x.tmp",
                  static_cast<long>(getpid()), tag[0], tag[1], tag[2], tag[3], tag[4], tag[5],
                  tag[6], tag[7]);
    std::string temp = path + suffix;
    UniqueFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.Get() < 0)
        return false;
    bool ok = fchmod(fd.Get(), 0600) == 0 && WriteAll(fd.Get(), key.data(), key.size()) &&
              fsync(fd.Get()) == 0;
    ok = CloseReporting(fd) && ok;
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
        ok = false;
    unlink(temp.c_str());
    return ok;
}

}  // namespace

bool LoadMachineKey(uint8_t key[kAesKeyBytes]) {
    std::string store = StorePath();
    if (store.empty())
        return false;
    std::string path = store + ".key";
    HeldKeyFile& held = Held();
    std::lock_guard<std::mutex> lock(held.mutex);
    if (held.StillNamedBy(path) && ReadKey(held.fd.Get(), key))
        return true;
    held.fd.Reset();
    ReadResult result = ReadKeyFile(path, key, held);
    if (result == ReadResult::kMissing) {
        if (!EnsureFolder(FolderOf(path)) || !MakeKeyFile(path))
            return false;
        result = ReadKeyFile(path, key, held);
    }
    return result == ReadResult::kOk;
}

}  // namespace utilsdll
