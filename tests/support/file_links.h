// Symbolic and hard links in tests, and which file a name stands for, on either OS: the C++
// library's calls on Linux; on Windows the Win32 ones where MinGW's library has none (it makes
// no symbolic link and sees none).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/unique_handle.h"
#include "platform/win32.h"
#else
#include <sys/stat.h>
#endif

namespace kvtest {

// Whether the name itself (not what it points to) is a symbolic link.
inline bool IsSymlink(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(kvtest_windows::Wide(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
    std::error_code error;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, error));
#endif
}

// Makes link a symbolic link to target (a relative target is read from the link's folder);
// empty, or why it could not.
inline std::string MakeSymlink(const std::string& target, const std::string& link) {
#ifdef _WIN32
    std::wstring wideTarget = kvtest_windows::Wide(target.c_str());
    for (wchar_t& c : wideTarget)
        c = c == L'/' ? L'\\' : c;
    if (!CreateSymbolicLinkW(kvtest_windows::Wide(link.c_str()).c_str(), wideTarget.c_str(), 0))
        return "CreateSymbolicLinkW failed with error " + std::to_string(GetLastError());
    return IsSymlink(link) ? std::string() : "CreateSymbolicLinkW made no link";
#else
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return error ? error.message() : std::string();
#endif
}

// Gives existing a second name; empty, or why it could not.
inline std::string MakeHardLink(const std::string& existing, const std::string& link) {
    std::error_code error;
    std::filesystem::create_hard_link(existing, link, error);
    return error ? error.message() : std::string();
}

// Which file the name stands for on its disk (the inode; Windows: the file index); a failed
// expectation and 0 when there is none.
inline uint64_t FileIdentity(const std::string& path) {
#ifdef _WIN32
    platform::UniqueHandle file(
        ::CreateFileW(kvtest_windows::Wide(path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file || !::GetFileInformationByHandle(file.Get(), &info)) {
        ADD_FAILURE() << "no file at " << path;
        return 0;
    }
    return (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << "no file at " << path;
        return 0;
    }
    return st.st_ino;
#endif
}

}  // namespace kvtest
