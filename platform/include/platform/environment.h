// An environment variable's value as UTF-8 text on either OS: on Linux the environment holds
// UTF-8 already; on Windows the process's UTF-16 environment is read, since the C library's
// narrow copy holds the ANSI code page's form, which cannot carry every character.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/win32.h"

namespace platform {

// False when name is not set. value may be a secret: on Windows the UTF-16 copy read on the
// way is overwritten with zeros; the caller wipes value.
inline bool ReadEnvironmentUtf8(const char* name, std::string& value) {
#ifdef _WIN32
    std::wstring wide_name;
    for (const char* p = name; *p != 0; ++p)
        wide_name.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0)
        return false;
    std::wstring wide(needed, L'\0');
    DWORD got = ::GetEnvironmentVariableW(wide_name.c_str(), &wide[0], needed);
    bool ok = got < needed;
    if (ok && got > 0) {
        int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got), nullptr,
                                          0, nullptr, nullptr);
        ok = bytes > 0;
        if (ok) {
            value.assign(static_cast<size_t>(bytes), '\0');
            ok = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(got), &value[0],
                                       bytes, nullptr, nullptr) == bytes;
        }
    } else if (ok) {
        value.clear();
    }
    SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    return ok;
#else
    const char* setting = std::getenv(name);
    if (setting == nullptr)
        return false;
    value.assign(setting);
    return true;
#endif
}

}  // namespace platform
