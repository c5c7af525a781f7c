// Environment variables as UTF-16 text, on Windows.
#pragma once

#include <string>

#include "platform/win32.h"

namespace utilsdll {

// True when name is set (possibly to the empty text); value then holds it.
inline bool ReadEnvironment(const char16_t* name, std::u16string& value) {
    SetLastError(ERROR_SUCCESS);
    DWORD needed = GetEnvironmentVariableW(name, static_cast<char16_t*>(nullptr), 0);
    if (needed == 0) {
        value.clear();
        return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    std::u16string buffer(needed, u'\0');
    DWORD got = GetEnvironmentVariableW(name, &buffer[0], needed);
    if (got == 0 || got >= needed) {
        value.clear();
        return got == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }
    buffer.resize(got);
    value = std::move(buffer);
    return true;
}

}  // namespace utilsdll
