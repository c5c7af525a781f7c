// Windows only: the Win32 calls of the module and the utility library, taking char16_t text.
//
// Our wide text is char16_t everywhere; on Windows the API's WCHAR is wchar_t, the same 16-bit
// UTF-16 unit under another C++ type. Each overload below casts at this boundary and calls the
// real function. They are templates that accept only char16_t text (or nullptr), so that a call
// with wchar_t text, or with nullptr for every text argument, still goes straight to the real
// function, with no ambiguity.
//
// After the Windows headers are read, the wide-text type names of our Linux layer (WCHAR,
// LPWSTR, PWSTR, LPCWSTR, PCWSTR) name char16_t types for the rest of the translation unit: the
// module and the utility library declare their buffers and interfaces with them and must get
// the same types on both OSes. The Windows headers' own declarations keep wchar_t; the overloads
// here are the only bridge. Every Windows header the project needs is therefore included here,
// before that point: a Windows header read after platform/win32.h must not use those names.
// Our Windows-only code that calls a function without an overload here writes wchar_t.
#pragma once

#ifndef _WIN32
#error "platform/win32_char16.h is for Windows builds"
#endif

#include <windows.h>
#include <bcrypt.h>
#include <shlwapi.h>
#include <wincrypt.h>

#include <cstddef>
#include <type_traits>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide text is UTF-16");

namespace platform {
namespace win32 {

// The text arguments an overload takes: char16_t strings and buffers, or nullptr.
template <typename T>
struct TextArg : std::false_type {};
template <>
struct TextArg<char16_t*> : std::true_type {};
template <>
struct TextArg<const char16_t*> : std::true_type {};
template <>
struct TextArg<std::nullptr_t> : std::true_type {};

// Enables an overload when every text argument is char16_t text or nullptr and at least one is
// text: a call with wchar_t text, or with nullptr for all of them, goes to the real function.
template <typename... T>
using IfText =
    std::enable_if_t<(TextArg<T>::value && ...) && !(std::is_same<T, std::nullptr_t>::value && ...),
                     int>;

inline const wchar_t* In(const char16_t* text) {
    return reinterpret_cast<const wchar_t*>(text);
}
inline const wchar_t* In(std::nullptr_t) {
    return nullptr;
}
inline wchar_t* Out(char16_t* text) {
    return reinterpret_cast<wchar_t*>(text);
}
inline wchar_t* Out(std::nullptr_t) {
    return nullptr;
}
inline wchar_t** OutPointer(char16_t** text) {
    return reinterpret_cast<wchar_t**>(text);
}
inline wchar_t** OutPointer(std::nullptr_t) {
    return nullptr;
}

}  // namespace win32
}  // namespace platform

// ---- registry ----

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegOpenKeyExW(HKEY key, S sub_key, DWORD options, REGSAM rights, PHKEY result) {
    return ::RegOpenKeyExW(key, platform::win32::In(sub_key), options, rights, result);
}

template <typename S, typename C, platform::win32::IfText<S, C> = 0>
inline LSTATUS RegCreateKeyExW(HKEY key, S sub_key, DWORD reserved, C key_class, DWORD options,
                               REGSAM rights, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                               LPDWORD disposition) {
    return ::RegCreateKeyExW(key, platform::win32::In(sub_key), reserved,
                             platform::win32::Out(key_class), options, rights, security, result,
                             disposition);
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegQueryValueExW(HKEY key, S name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD bytes) {
    return ::RegQueryValueExW(key, platform::win32::In(name), reserved, type, data, bytes);
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegSetValueExW(HKEY key, S name, DWORD reserved, DWORD type, const BYTE* data,
                              DWORD bytes) {
    return ::RegSetValueExW(key, platform::win32::In(name), reserved, type, data, bytes);
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegDeleteValueW(HKEY key, S name) {
    return ::RegDeleteValueW(key, platform::win32::In(name));
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegDeleteKeyW(HKEY key, S sub_key) {
    return ::RegDeleteKeyW(key, platform::win32::In(sub_key));
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegDeleteTreeW(HKEY key, S sub_key) {
    return ::RegDeleteTreeW(key, platform::win32::In(sub_key));
}

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS RegEnumValueW(HKEY key, DWORD index, S name, LPDWORD name_chars, LPDWORD reserved,
                             LPDWORD type, LPBYTE data, LPDWORD bytes) {
    return ::RegEnumValueW(key, index, platform::win32::Out(name), name_chars, reserved, type, data,
                           bytes);
}

template <typename S, typename C, platform::win32::IfText<S, C> = 0>
inline LSTATUS RegEnumKeyExW(HKEY key, DWORD index, S name, LPDWORD name_chars, LPDWORD reserved,
                             C key_class, LPDWORD class_chars, PFILETIME last_write) {
    return ::RegEnumKeyExW(key, index, platform::win32::Out(name), name_chars, reserved,
                           platform::win32::Out(key_class), class_chars, last_write);
}

template <typename C, platform::win32::IfText<C> = 0>
inline LSTATUS RegQueryInfoKeyW(HKEY key, C key_class, LPDWORD class_chars, LPDWORD reserved,
                                LPDWORD sub_keys, LPDWORD max_sub_key_chars,
                                LPDWORD max_class_chars, LPDWORD values,
                                LPDWORD max_value_name_chars, LPDWORD max_value_bytes,
                                LPDWORD security_bytes, PFILETIME last_write) {
    return ::RegQueryInfoKeyW(key, platform::win32::Out(key_class), class_chars, reserved, sub_keys,
                              max_sub_key_chars, max_class_chars, values, max_value_name_chars,
                              max_value_bytes, security_bytes, last_write);
}

// ---- shell light-weight functions ----

template <typename S, platform::win32::IfText<S> = 0>
inline LSTATUS SHDeleteKeyW(HKEY key, S sub_key) {
    return static_cast<LSTATUS>(::SHDeleteKeyW(key, platform::win32::In(sub_key)));
}

namespace platform {
namespace win32 {

inline bool IsAscii(const char16_t* text) {
    for (; *text != u'\0'; ++text)
        if (*text >= 0x80)
            return false;
    return true;
}

inline char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// The first place of search in text, both ASCII, comparing A-Z without case.
inline const char16_t* AsciiSearch(const char16_t* text, const char16_t* search) {
    for (; *text != u'\0'; ++text) {
        size_t i = 0;
        while (search[i] != u'\0' && AsciiLower(text[i]) == AsciiLower(search[i]))
            ++i;
        if (search[i] == u'\0')
            return text;
        if (text[i] == u'\0')
            return nullptr;  // the rest is shorter than what is searched for
    }
    return nullptr;
}

}  // namespace win32
}  // namespace platform

// The shell's StrStrIW compares every place through the locale's string comparison, which on
// some systems (Wine among them) costs heap calls per place; the import searches each element
// path for dozens of patterns. Between two ASCII texts that comparison ignores the case of A-Z
// and nothing else, so the answer is found here; other texts go to the real function. (Under a
// locale whose i and I are different letters, Turkish, the shell's answer differs for mixed-case
// texts; here such a system matches element paths as every other does.)
template <typename T, typename S, platform::win32::IfText<T, S> = 0>
inline char16_t* StrStrIW(T text, S search) {
    const char16_t* in = text;
    const char16_t* what = search;
    if (in != nullptr && what != nullptr && what[0] != u'\0' && platform::win32::IsAscii(in) &&
        platform::win32::IsAscii(what))
        return const_cast<char16_t*>(platform::win32::AsciiSearch(in, what));
    return reinterpret_cast<char16_t*>(
        ::StrStrIW(platform::win32::In(text), platform::win32::In(search)));
}

// ---- code pages ----

template <typename S, platform::win32::IfText<S> = 0>
inline int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, S wide,
                               int wide_chars) {
    return ::MultiByteToWideChar(code_page, flags, text, bytes, platform::win32::Out(wide),
                                 wide_chars);
}

template <typename S, platform::win32::IfText<S> = 0>
inline int WideCharToMultiByte(UINT code_page, DWORD flags, S wide, int wide_chars, LPSTR text,
                               int bytes, LPCSTR default_char, LPBOOL used_default_char) {
    return ::WideCharToMultiByte(code_page, flags, platform::win32::In(wide), wide_chars, text,
                                 bytes, default_char, used_default_char);
}

// ---- files, pipes, environment and users (the utility library and the tool) ----

template <typename S, platform::win32::IfText<S> = 0>
inline HANDLE CreateFileW(S name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    return ::CreateFileW(platform::win32::In(name), access, share, security, disposition, flags,
                         template_file);
}

template <typename S, typename T, platform::win32::IfText<S, T> = 0>
inline BOOL MoveFileExW(S from, T to, DWORD flags) {
    return ::MoveFileExW(platform::win32::In(from), platform::win32::In(to), flags);
}

template <typename S, platform::win32::IfText<S> = 0>
inline BOOL DeleteFileW(S name) {
    return ::DeleteFileW(platform::win32::In(name));
}

template <typename S, platform::win32::IfText<S> = 0>
inline BOOL CreateDirectoryW(S name, LPSECURITY_ATTRIBUTES security) {
    return ::CreateDirectoryW(platform::win32::In(name), security);
}

template <typename S, platform::win32::IfText<S> = 0>
inline DWORD GetFileAttributesW(S name) {
    return ::GetFileAttributesW(platform::win32::In(name));
}

template <typename S, typename B, typename F, platform::win32::IfText<S, B> = 0>
inline DWORD GetFullPathNameW(S name, DWORD chars, B buffer, F file_part) {
    return ::GetFullPathNameW(platform::win32::In(name), chars, platform::win32::Out(buffer),
                              platform::win32::OutPointer(file_part));
}

template <typename S, typename B, platform::win32::IfText<S, B> = 0>
inline DWORD GetEnvironmentVariableW(S name, B buffer, DWORD chars) {
    return ::GetEnvironmentVariableW(platform::win32::In(name), platform::win32::Out(buffer),
                                     chars);
}

template <typename S, typename V, platform::win32::IfText<S, V> = 0>
inline BOOL SetEnvironmentVariableW(S name, V value) {
    return ::SetEnvironmentVariableW(platform::win32::In(name), platform::win32::In(value));
}

template <typename S, platform::win32::IfText<S> = 0>
inline BOOL GetUserNameW(S buffer, LPDWORD chars) {
    return ::GetUserNameW(platform::win32::Out(buffer), chars);
}

template <typename S, platform::win32::IfText<S> = 0>
inline HANDLE CreateNamedPipeW(S name, DWORD open_mode, DWORD pipe_mode, DWORD max_instances,
                               DWORD out_bytes, DWORD in_bytes, DWORD default_timeout,
                               LPSECURITY_ATTRIBUTES security) {
    return ::CreateNamedPipeW(platform::win32::In(name), open_mode, pipe_mode, max_instances,
                              out_bytes, in_bytes, default_timeout, security);
}

template <typename S, platform::win32::IfText<S> = 0>
inline BOOL WaitNamedPipeW(S name, DWORD timeout_ms) {
    return ::WaitNamedPipeW(platform::win32::In(name), timeout_ms);
}

// From here on, the wide-text type names are char16_t types (see the top of this file).
namespace platform {
namespace win32 {
using Wchar = char16_t;
using Wstr = char16_t*;
using ConstWstr = const char16_t*;
}  // namespace win32
}  // namespace platform

#define WCHAR ::platform::win32::Wchar
#define LPWSTR ::platform::win32::Wstr
#define PWSTR ::platform::win32::Wstr
#define LPCWSTR ::platform::win32::ConstWstr
#define PCWSTR ::platform::win32::ConstWstr
