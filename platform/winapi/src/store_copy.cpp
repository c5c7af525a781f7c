// KvRegUseStoreCopy: a private copy of the store, for work whose writes must not reach it (the
// tool's dry runs). The copy is made through a connection of its own, so the store's connection
// and its statements are left as they are until the copy is selected.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "busy_wait.h"
#include "sqlite_statement.h"
#include "winapi/store.h"

namespace {

// Creates the copy's file, empty and readable by its owner only; false when it exists.
bool CreateEmptyFile(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    return close(fd) == 0;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Copies every page of source into the empty database at copy_path in one step, under one read
// lock of the source, retrying while another process writes.
int CopyDatabase(const std::string& source, const char* copy_path) {
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(source.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    kvwin::ConnectionPtr from(raw);
    if (rc != SQLITE_OK)
        return rc;
    kvwin::WaitInShortSteps(from.Get());
    raw = nullptr;
    rc = sqlite3_open_v2(copy_path, &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    kvwin::ConnectionPtr to(raw);
    if (rc != SQLITE_OK)
        return rc;
    kvwin::WaitInShortSteps(to.Get());

    sqlite3_backup* backup = sqlite3_backup_init(to.Get(), "main", from.Get(), "main");
    if (backup == nullptr)
        return sqlite3_errcode(to.Get());
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kvwin::kBusyWaitMs);
    do {
        rc = sqlite3_backup_step(backup, -1);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline)
            break;
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    } while (true);
    int finished = sqlite3_backup_finish(backup);
    return rc == SQLITE_DONE ? finished : rc;
}

}  // namespace

extern "C" {

LSTATUS KvRegUseStoreCopy(const char* copy_path) {
    if (copy_path == nullptr || copy_path[0] == '\0')
        return ERROR_INVALID_PARAMETER;
    const std::string source = KvRegStorePath();
    if (!CreateEmptyFile(copy_path))
        return ERROR_CANTOPEN;
    LSTATUS status = ERROR_SUCCESS;
    if (FileExists(source))
        status = kvwin::SqliteStatus(CopyDatabase(source, copy_path));
    if (status == ERROR_SUCCESS)
        status = KvRegUseStore(copy_path);
    if (status != ERROR_SUCCESS)
        unlink(copy_path);
    return status;
}

}  // extern "C"
