// The log file on Windows: appended through FILE_APPEND_DATA (each write lands whole at the
// end), by default under %ProgramData%\Quillmar\Tallowin\logs.
#include "log_file.h"

#include <cstdio>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "utf8.h"
#include "environment.h"

namespace utilsdll {

// Opens a log file for appending and hands it out behind an owning pointer: LogPath picks the
// path, OpenLogFile wraps the opened handle, and AppendLogLine writes through it. When no path can
// be chosen or the open fails the pointer is null, so it must be tested before appending.
// AppendLogLine adds neither the text of LogLinePrefix nor a line end.
class LogFile {
public:
    explicit LogFile(platform::UniqueHandle file) : m_file(std::move(file)) {}
    HANDLE Handle() const { return m_file.Get(); }

private:
    platform::UniqueHandle m_file;
};

void LogFileCloser::operator()(LogFile* file) const {
    delete file;
}

namespace {

constexpr char16_t kLogFileVariable[] = u"KVCONFIG_LOG_FILE";
constexpr char16_t kDataVariable[] = u"ProgramData";
constexpr const char16_t* kLogFolders[] = {u"Quillmar", u"Tallowin", u"logs"};

bool MakeFolder(const std::u16string& folder) {
    if (CreateDirectoryW(folder.c_str(), nullptr))
        return true;
    // CreateDirectoryW also fails when the folder is already there; that counts as success, but a
    // plain file of that name does not.
    DWORD attributes = GetFileAttributesW(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// KVCONFIG_LOG_FILE, else "<name>.log" in %ProgramData%\Quillmar\Tallowin\logs.
std::u16string LogPath(const WCHAR* name) {
    std::u16string chosen;
    // A path from the variable is used as it stands: no folder is created for it and name is
    // ignored.
    if (ReadEnvironment(kLogFileVariable, chosen) && !chosen.empty())
        return chosen;
    std::u16string base = name != nullptr ? name : u"";
    // A separator, a colon or a dot name could lead out of the log folder, so such a name gives no
    // path.
    if (base.empty() || base == u"." || base == u".." ||
        base.find_first_of(u"/\\:") != std::u16string::npos)
        return std::u16string();
    std::u16string folder;
    if (!ReadEnvironment(kDataVariable, folder) || folder.empty())
        return std::u16string();
    // CreateDirectoryW makes only the last level of a path, so the folders are made one by one
    // from the top.
    for (const char16_t* part : kLogFolders) {
        folder += u'\\';
        folder += part;
        if (!MakeFolder(folder))
            return std::u16string();
    }
    return folder + u'\\' + base + u".log";
}

}  // namespace

LogFilePtr OpenLogFile(const WCHAR* name) {
    std::u16string path = LogPath(name);
    if (path.empty())
        return nullptr;
    platform::UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return nullptr;
    return LogFilePtr(new LogFile(std::move(file)));
}

void AppendLogLine(LogFile& file, const std::string& line) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count; a longer line is dropped whole instead of being cut by the
    // cast.
    if (line.size() <= 0xFFFFFFFFu)
        WriteFile(file.Handle(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

std::string LogLinePrefix() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[64];
    // At most 37 characters with a ten-digit process id, so the buffer holds it whole.
    std::snprintf(prefix, sizeof(prefix), "%04u-%02u-%02u %02u:%02u:%02u.%03u [%lu] ",
                  unsigned{now.wYear}, unsigned{now.wMonth}, unsigned{now.wDay},
                  unsigned{now.wHour}, unsigned{now.wMinute}, unsigned{now.wSecond},
                  unsigned{now.wMilliseconds}, static_cast<unsigned long>(GetCurrentProcessId()));
    return prefix;
}

}  // namespace utilsdll
