// Saving a file with the Win32 file calls: ReplaceFileW of a temporary file over an ordinary
// file (the replaced file's security, attributes and identity are kept), a plain write into
// everything else.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_save.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace platform {
namespace {

constexpr int kNameAttempts = 100;

std::string SystemReason(DWORD error) {
    char text[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, sizeof(text), nullptr);
    while (n > 0 &&
           (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.'))
        --n;
    std::string reason(text, n);
    if (reason.empty())
        reason = "system error";
    return reason + " (" + std::to_string(error) + ")";
}

SaveResult Failed(const char* step, DWORD error) {
    SaveResult result;
    result.step = step;
    result.reason = SystemReason(error);
    return result;
}

SaveResult FailedStream(const char* step, int error) {
    SaveResult result;
    result.step = step;
    result.reason = error != 0 ? std::generic_category().message(error)
                               : std::string("the document could not be written");
    return result;
}

// File names arrive in the ANSI code page.
std::wstring WidePath(const std::string& path) {
    if (path.empty() || path.size() > 0x7FFFFFFF)
        return std::wstring();
    const int length = static_cast<int>(path.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_ACP, 0, path.data(), length, &wide[0], needed) != needed)
        return std::wstring();
    return wide;
}

// The file the save writes: the target itself, or where a symbolic link points.
std::wstring ResolveTarget(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    UniqueHandle file(::CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return path;
    const DWORD needed = ::GetFinalPathNameByHandleW(file.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0)
        return path;
    std::wstring resolved(needed, L'\0');
    const DWORD got =
        ::GetFinalPathNameByHandleW(file.Get(), &resolved[0], needed, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= needed)
        return path;
    resolved.resize(got);
    return resolved;
}

// The path from the root, as ReplaceFileW needs it (Wine's refuses a relative one); the path
// itself when it cannot be made whole.
std::wstring FullPath(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return path;
    std::wstring full(needed, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), needed, &full[0], nullptr);
    if (got == 0 || got >= needed)
        return path;
    full.resize(got);
    return full;
}

std::wstring FolderOf(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return L".";
    return path.substr(0, slash);
}

// An ordinary file on a disk with one name, that is not read-only: ReplaceFileW can take its
// place keeping its security and attributes. Devices, pipes and hard-linked files are written in
// place.
bool CanReplace(const std::wstring& target, DWORD attributes) {
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0)
        return false;
    UniqueHandle file(::CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || ::GetFileType(file.Get()) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION info;
    return ::GetFileInformationByHandle(file.Get(), &info) && info.nNumberOfLinks == 1;
}

// The new file takes the old one's access list and attributes before it stands in for it.
// ReplaceFileW is documented to keep them itself; they are set here as well so that nothing
// depends on how completely it does (Wine's does not). False when the list cannot be read or
// set: the file is then written in place.
bool TakeOver(const std::wstring& target, const std::wstring& temporary, DWORD attributes) {
    DWORD needed = 0;
    ::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    std::vector<unsigned char> descriptor(needed);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetFileSecurityW(target.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                            &needed) ||
        !::GetSecurityDescriptorControl(descriptor.data(), &control, &revision))
        return false;
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (!::SetFileSecurityW(temporary.c_str(), what, descriptor.data()))
        return false;
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return kept == 0 || ::SetFileAttributesW(temporary.c_str(), kept);
}

// A new file beside target with a short name of fixed length; invalid when none can be made.
UniqueHandle CreateTemporary(const std::wstring& target, std::wstring& name) {
    static std::atomic<unsigned> serial{0};
    const std::wstring folder = FolderOf(target);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        const unsigned mix = (static_cast<unsigned>(::GetCurrentProcessId()) * 2654435761u) ^
                             (serial++ * 40503u) ^ static_cast<unsigned>(std::time(nullptr));
        wchar_t leaf[32];
        std::swprintf(leaf, sizeof(leaf) / sizeof(leaf[0]), L".kvsave-%08x.tmp", mix);
        name = folder + L"\\" + leaf;
        UniqueHandle file(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    ::SetLastError(ERROR_FILE_EXISTS);
    return UniqueHandle();
}

// Writes through a C stream over file and closes it; sync: flush it to the disk too.
SaveResult FillAndClose(UniqueHandle file, bool sync,
                        const std::function<bool(std::FILE*)>& write) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_BINARY | _O_WRONLY);
    if (fd < 0)
        return FailedStream("open", errno);
    file.Release();
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);
        return FailedStream("open", error);
    }
    errno = 0;
    if (!write(stream) || std::fflush(stream) != 0 || std::ferror(stream) != 0) {
        const int error = errno;
        std::fclose(stream);
        return FailedStream("write", error);
    }
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (sync && (handle == INVALID_HANDLE_VALUE || !::FlushFileBuffers(handle))) {
        const DWORD error = ::GetLastError();
        std::fclose(stream);
        return Failed("sync", error);
    }
    if (std::fclose(stream) != 0)
        return FailedStream("close", errno);
    SaveResult result;
    result.ok = true;
    return result;
}

// Another program that has the target open without sharing its deletion (a reader through the
// C library's fopen, a virus scanner, an indexer) makes ReplaceFileW fail for as long as it
// holds the file. Such a failure is tried again for about a second, with growing pauses, as the
// shell's own file operations do, before the save fails.
constexpr int kReplaceTries = 10;
constexpr DWORD kFirstPauseMs = 5;
constexpr DWORD kLongestPauseMs = 200;

bool HeldByAnother(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// The one step that puts the new file in the old one's place: 0, or the reason it could not.
// ReplaceFileW keeps the replaced file's security descriptor, attributes and creation time.
// tries: how many attempts were made.
DWORD ReplaceTarget(const std::wstring& target, const std::wstring& temporary, int& tries) {
    DWORD pause = kFirstPauseMs;
    DWORD error = ERROR_SUCCESS;
    for (tries = 1;; ++tries) {
        // Whether the target can be let go of now, asked without ReplaceFileW, which leaves a
        // file of its own behind when it fails so (Wine's does).
        UniqueHandle probe(::CreateFileW(target.c_str(), DELETE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!probe) {
            error = ::GetLastError();
        } else {
            probe.Reset();
            if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
                return ERROR_SUCCESS;
            error = ::GetLastError();
        }
        // The old file is gone and the new one kept its name: it only needs to move.
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
            ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
                return ERROR_SUCCESS;
            error = ::GetLastError();
        }
        if (!HeldByAnother(error) || tries == kReplaceTries)
            return error;
        ::Sleep(pause);
        pause = pause * 2 < kLongestPauseMs ? pause * 2 : kLongestPauseMs;
    }
}

enum class Replace { kDone, kFailed, kInPlace };

// The atomic save. existing: the target is there with these attributes (ReplaceFileW), else the
// temporary file is moved to the free name. kInPlace when no temporary file can be made beside
// the target or it cannot take the target's access list.
Replace ReplaceWhole(const std::wstring& target, bool existing, DWORD attributes,
                     const std::function<bool(std::FILE*)>& write, SaveResult& result) {
    std::wstring temporary;
    UniqueHandle file = CreateTemporary(target, temporary);
    if (!file) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
            error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_PATH_NOT_FOUND)
            return Replace::kInPlace;
        result = Failed("create temporary file", error);
        return Replace::kFailed;
    }
    result = FillAndClose(std::move(file), true, write);
    if (result.ok && existing && !TakeOver(target, temporary, attributes)) {
        ::DeleteFileW(temporary.c_str());
        return Replace::kInPlace;
    }
    if (result.ok && existing) {
        int tries = 0;
        const DWORD error = ReplaceTarget(target, temporary, tries);
        if (error != ERROR_SUCCESS) {
            result = Failed("replace", error);
            if (tries > 1)
                result.reason += ", still after " + std::to_string(tries) + " tries";
        }
    } else if (result.ok &&
               !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
        result = Failed("replace", ::GetLastError());
    }
    if (!result.ok) {
        ::DeleteFileW(temporary.c_str());
        return Replace::kFailed;
    }
    return Replace::kDone;
}

// The in-place save, as a plain open for writing does it: created or truncated, then written,
// and flushed to the disk where the kind of file has one (a device or a pipe has none; the null
// device refuses the flush).
SaveResult WriteInPlace(const std::wstring& path, const std::function<bool(std::FILE*)>& write) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return Failed("open", ::GetLastError());
    const bool disk = ::GetFileType(file.Get()) == FILE_TYPE_DISK;
    if (disk && !::SetEndOfFile(file.Get()))
        return Failed("truncate", ::GetLastError());
    return FillAndClose(std::move(file), disk, write);
}

}  // namespace

SaveResult SaveFile(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    const std::wstring wide = WidePath(path);
    if (wide.empty())
        return Failed("convert the path", ERROR_INVALID_NAME);
    const std::wstring target = ResolveTarget(FullPath(wide));
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool existing = attributes != INVALID_FILE_ATTRIBUTES;
    // A read-only file is refused as Windows' own open for writing refuses it, also where the
    // file system would let the caller through (Wine run by root).
    if (existing && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) ==
                        FILE_ATTRIBUTE_READONLY)
        return Failed("open", ERROR_ACCESS_DENIED);
    if (!existing) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND)
            return WriteInPlace(target, write);
    }
    if (!existing || CanReplace(target, attributes)) {
        SaveResult result;
        if (ReplaceWhole(target, existing, attributes, write, result) != Replace::kInPlace)
            return result;
    }
    return WriteInPlace(target, write);
}

}  // namespace platform
