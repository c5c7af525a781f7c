// The log: one timestamped UTF-8 line per call, appended to a file only its owner can read.
#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "store_files.h"
#include "unique_fd.h"
#include "utf8.h"
#include "utilsdll.h"
#include "wformat/wformat.h"

namespace {

using utilsdll::UniqueFd;

constexpr char kLogFileVariable[] = "KVCONFIG_LOG_FILE";
constexpr char16_t kDefaultLogName[] = u"KV_CONFIGD";

struct LogFile {
    UniqueFd fd;
};

// KVCONFIG_LOG_FILE, else "<name>.log" in the registry store's folder (made if missing). A
// name that would reach outside that folder gives no path.
std::string LogPath(const WCHAR* name) {
    const char* chosen = std::getenv(kLogFileVariable);
    if (chosen != nullptr && chosen[0] != 0)
        return chosen;
    std::string base = utilsdll::ToUtf8(name, utilsdll::WideLength(name));
    if (base.empty() || base == "." || base == ".." ||
        base.find_first_of("/\\") != std::string::npos)
        return std::string();
    std::string store = utilsdll::StorePath();
    if (store.empty())
        return std::string();
    std::string folder = utilsdll::FolderOf(store);
    if (!utilsdll::EnsureFolder(folder))
        return std::string();
    return folder + "/" + base + ".log";
}

// "2024-05-31 13:45:07.123 [4711] " in local time.
std::string LinePrefix() {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] ",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000),
                  static_cast<long>(getpid()));
    return prefix;
}

// One write per line, so that lines of several processes sharing the file never mix.
void WriteLine(LogFile* log, const char16_t* text, size_t length) {
    if (log == nullptr)
        return;
    std::string line = LinePrefix();
    size_t body = line.size();
    line += utilsdll::ToUtf8(text, length);
    for (size_t i = body; i < line.size(); ++i)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line += '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(log->fd.Get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::u16string Format(const WCHAR* format, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = wformat::Vscwprintf(format, measure);
    va_end(measure);
    if (length < 0)
        return std::u16string(u"(bad format) ") + format;
    std::vector<char16_t> buffer(static_cast<size_t>(length) + 1);
    int written = wformat::Vswprintf(buffer.data(), buffer.size(), format, args);
    if (written < 0)
        return std::u16string(u"(bad format) ") + format;
    return std::u16string(buffer.data(), static_cast<size_t>(written));
}

std::u16string Decimal(DWORD n) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + n % 10));
        n /= 10;
    } while (n != 0);
    return digits;
}

std::u16string OrNull(const WCHAR* text) {
    return text != nullptr ? text : u"(null)";
}

}  // namespace

extern "C" {

// Null when the file cannot be opened.
LOG_HANDLE log_initialize(const WCHAR* name) {
    std::string path = LogPath(name);
    if (path.empty())
        return nullptr;
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd.Get() < 0)
        return nullptr;
    auto log = std::make_unique<LogFile>();
    log->fd = std::move(fd);
    return log.release();
}

void log_deinitialize(LOG_HANDLE handle) {
    std::unique_ptr<LogFile> log(static_cast<LogFile*>(handle));
}

void log_debug_fmt(LOG_HANDLE handle, const WCHAR* format, ...) {
    if (handle == nullptr || format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::u16string text = Format(format, args);
    va_end(args);
    WriteLine(static_cast<LogFile*>(handle), text.data(), text.size());
}

// "LogW id=96882 level=2 policyname=<value>" in the default log.
void LogW(DWORD id, DWORD level, const WCHAR* key, const WCHAR* value) {
    LOG_HANDLE handle = log_initialize(kDefaultLogName);
    if (handle == nullptr)
        return;
    std::u16string text = u"LogW id=" + Decimal(id) + u" level=" + Decimal(level) + u" " +
                          OrNull(key) + u"=" + OrNull(value);
    WriteLine(static_cast<LogFile*>(handle), text.data(), text.size());
    log_deinitialize(handle);
}

}  // extern "C"
