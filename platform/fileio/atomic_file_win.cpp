// Atomic file replacement with the Win32 file calls: a uniquely named temporary file created
// new in the target's folder, written through the C stream the caller fills, flushed to the
// disk, and moved over the target with MoveFileExW (replace, write through).
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "platform/atomic_file.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace kv {
namespace {

constexpr int kNameAttempts = 100;

// File names arrive in the ANSI code page.
std::u16string WidePath(const std::string& path) {
    if (path.empty() || path.size() > 0x7FFFFFFF)
        return std::u16string();
    int length = static_cast<int>(path.size());
    int needed = MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::u16string();
    std::u16string wide(static_cast<size_t>(needed), u'\0');
    if (MultiByteToWideChar(CP_ACP, 0, path.data(), length, &wide[0], needed) != needed)
        return std::u16string();
    return wide;
}

// The file the save replaces: the target itself, or where a symbolic link points.
std::u16string ResolveTarget(const std::u16string& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        return path;
    platform::UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return path;
    DWORD needed = GetFinalPathNameByHandleW(file.Get(), nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed == 0)
        return path;
    std::u16string resolved(needed, u'\0');
    DWORD got = GetFinalPathNameByHandleW(file.Get(), reinterpret_cast<wchar_t*>(&resolved[0]),
                                          needed, FILE_NAME_NORMALIZED);
    if (got == 0 || got >= needed)
        return path;
    resolved.resize(got);
    return resolved;
}

// Creates a new file beside target that nobody else has; invalid when none can be made.
platform::UniqueHandle CreateTemporary(const std::u16string& target, std::u16string& name) {
    static std::atomic<unsigned> serial{0};
    const std::string process = std::to_string(GetCurrentProcessId());
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string suffix = ".tmp-" + process + "-" + std::to_string(serial++);
        name = target + std::u16string(suffix.begin(), suffix.end());
        platform::UniqueHandle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file || GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return platform::UniqueHandle();
}

// Fills, flushes and closes the temporary file (the stream takes the handle over); false when
// any step fails.
bool FillTemporary(platform::UniqueHandle file, const std::function<bool(std::FILE*)>& write) {
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_BINARY | _O_WRONLY);
    if (fd < 0)
        return false;
    file.Release();
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        _close(fd);
        return false;
    }
    bool ok = write(stream);
    ok = std::fflush(stream) == 0 && ok;
    ok = std::ferror(stream) == 0 && ok;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    ok = handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) && ok;
    ok = std::fclose(stream) == 0 && ok;
    return ok;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write) {
    const std::u16string wide = WidePath(path);
    if (wide.empty())
        return false;
    const std::u16string target = ResolveTarget(wide);
    std::u16string temporary;
    platform::UniqueHandle file = CreateTemporary(target, temporary);
    if (!file)
        return false;
    if (!FillTemporary(std::move(file), write) ||
        !MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace kv
