// Windows builds of the tests (read before every test source): the POSIX environment calls the
// tests use, the last-error calls of the Linux library, and the four exported functions taking
// char16_t text, so that the same test sources build on both OSes.
#pragma once

#ifdef _WIN32
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "kvconfigd.h"
#include "platform/win32.h"

namespace kvtest_windows {

// Test texts are UTF-8, as on Linux.
inline std::wstring Wide(const char* utf8) {
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &wide[0], needed);
    wide.resize(static_cast<size_t>(needed - 1));
    return wide;
}

}  // namespace kvtest_windows

// Sets the variable for the C runtime and for the process (where the libraries read it). An
// empty value exists only in the process's environment: the C runtime cannot hold one.
inline int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && getenv(name) != nullptr)
        return 0;
    const std::wstring wide_name = kvtest_windows::Wide(name);
    const std::wstring wide_value = kvtest_windows::Wide(value);
    if (_wputenv_s(wide_name.c_str(), wide_value.c_str()) != 0)
        return -1;
    return ::SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str()) ? 0 : -1;
}

inline int unsetenv(const char* name) {
    const std::wstring wide_name = kvtest_windows::Wide(name);
    _wputenv_s(wide_name.c_str(), L"");
    ::SetEnvironmentVariableW(wide_name.c_str(), nullptr);
    return 0;
}

inline uint32_t KvGetLastError() {
    return GetLastError();
}

inline void KvSetLastError(uint32_t code) {
    SetLastError(code);
}

// kv_wchar is wchar_t on Windows.

template <typename P, typename R, typename W, ::platform::win32::IfText<P, R, W> = 0>
inline int32_t ExportToXml(P path, R reserved, W password) {
    return ExportToXml(::platform::win32::In(path), ::platform::win32::In(reserved),
                       ::platform::win32::In(password));
}

template <typename P, typename R, typename W, typename S, ::platform::win32::IfText<P, R, W, S> = 0>
inline int32_t ImportFromXml(P path, R reserved1, W password, S reserved2) {
    return ImportFromXml(::platform::win32::In(path), ::platform::win32::In(reserved1),
                         ::platform::win32::In(password), ::platform::win32::In(reserved2));
}

template <typename P, typename L, ::platform::win32::IfText<P, L> = 0>
inline int32_t ExportPLRList(P path, L list) {
    return ExportPLRList(::platform::win32::In(path), ::platform::win32::In(list));
}

template <typename T, typename O, typename N, typename W, ::platform::win32::IfText<T, O, N, W> = 0>
inline int32_t AdvancedOp(T text, O operation, N number, W password) {
    return AdvancedOp(::platform::win32::In(text), ::platform::win32::In(operation),
                      ::platform::win32::In(number), ::platform::win32::In(password));
}
#endif
