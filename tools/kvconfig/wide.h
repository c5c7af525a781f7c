// The one place where UTF-16 strings meet the character type of the library's header and of the
// Win32 names (char16_t on Linux, wchar_t of the same size on Windows).
#pragma once

#include <string>

#include "kvconfigd.h"
#include "platform/win32.h"

namespace kvtool {

static_assert(sizeof(kv_wchar) == sizeof(char16_t), "wide text is UTF-16");

inline const kv_wchar* KvText(const std::u16string& text) {
    return reinterpret_cast<const kv_wchar*>(text.c_str());
}
inline LPCWSTR WinText(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}
inline LPWSTR WinBuffer(std::u16string& buffer) {
    return reinterpret_cast<LPWSTR>(&buffer[0]);
}

}  // namespace kvtool
