// The log file on Linux: appended with O_APPEND, readable by its owner only, by default beside
// the registry store.
#include "log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "store_files.h"
#include "unique_fd.h"
#include "utf8.h"

namespace utilsdll {

class LogFile {
public:
    explicit LogFile(UniqueFd fd) : m_fd(std::move(fd)) {}
    int Fd() const { return m_fd.Get(); }

private:
    UniqueFd m_fd;
};

// Defined here because delete needs the complete LogFile, which log_file.h only declares.
void LogFileCloser::operator()(LogFile* file) const {
    delete file;
}

namespace {

constexpr char kLogFileVariable[] = "KVCONFIG_LOG_FILE";

// KVCONFIG_LOG_FILE, else "<name>.log" in the registry store's folder (made if missing).
std::string LogPath(const WCHAR* name) {
    const char* chosen = std::getenv(kLogFileVariable);
    // A variable that is set but empty counts as unset. Otherwise its value is the whole path:
    // name is ignored and no folder is made.
    if (chosen != nullptr && chosen[0] != 0)
        return chosen;
    std::string base = ToUtf8(name, WideLength(name));
    // The name becomes one component of a path, so separators and the dot names are refused:
    // "../x" gives an empty path, and OpenLogFile then returns null.
    if (base.empty() || base == "." || base == ".." ||
        base.find_first_of("/\\") != std::string::npos)
        return std::string();
    std::string store = StorePath();
    if (store.empty())
        return std::string();
    std::string folder = FolderOf(store);
    if (!EnsureFolder(folder))
        return std::string();
    return folder + "/" + base + ".log";
}

}  // namespace

LogFilePtr OpenLogFile(const WCHAR* name) {
    std::string path = LogPath(name);
    if (path.empty())
        return nullptr;
    // O_APPEND moves each write to the current end of the file, even when other processes have
    // added lines since. The mode 0600 applies only when this call creates the file.
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return nullptr;
    return LogFilePtr(new LogFile(std::move(fd)));
}

void AppendLogLine(LogFile& file, const std::string& line) {
    const char* p = line.data();
    size_t left = line.size();
    // Usually a single pass. A short write goes on with the remaining bytes and an interrupted one
    // is repeated; on any other error the rest of the line is dropped and the caller is not told.
    while (left > 0) {
        ssize_t n = write(file.Fd(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string LogLinePrefix() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char prefix[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. Microseconds are cut, not
    // rounded, to milliseconds: 123999 prints as 123.
    std::snprintf(prefix, sizeof(prefix), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000),
                  static_cast<long>(getpid()));
    return prefix;
}

}  // namespace utilsdll
