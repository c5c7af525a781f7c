// An environment variable of this process set (or, with nullopt, removed) while the object
// lives, then put back as it was: how a dry run points the library's log and change notice
// away from the real ones. Names and values are UTF-8.
#pragma once

#include <optional>
#include <string>

#ifdef _WIN32
#include "platform/win32.h"
#include "utf.h"
#else
#include <cstdlib>
#endif

namespace kvtool {

class EnvOverride {
public:
    EnvOverride(const char* name, const std::optional<std::string>& value) : m_name(name) {
        m_old = Get(name);
        Set(name, value);
    }
    ~EnvOverride() { Set(m_name, m_old); }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
#ifdef _WIN32
    // The process's own environment block, which the utility library reads.
    static std::optional<std::string> Get(const char* name) {
        const std::u16string wide = DecodeUtf8(name).value_or(u"");
        SetLastError(ERROR_SUCCESS);
        DWORD needed = GetEnvironmentVariableW(wide.c_str(), static_cast<char16_t*>(nullptr), 0);
        if (needed == 0)
            return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                            : std::optional<std::string>("");
        std::u16string value(needed, u'\0');
        DWORD got = GetEnvironmentVariableW(wide.c_str(), &value[0], needed);
        if (got == 0 || got >= needed)
            return std::nullopt;
        value.resize(got);
        return EncodeUtf8(value);
    }
    static void Set(const char* name, const std::optional<std::string>& value) {
        const std::u16string wide = DecodeUtf8(name).value_or(u"");
        if (value)
            SetEnvironmentVariableW(wide.c_str(), DecodeUtf8(*value).value_or(u"").c_str());
        else
            SetEnvironmentVariableW(wide.c_str(), nullptr);
    }
#else
    static std::optional<std::string> Get(const char* name) {
        const char* old = std::getenv(name);
        return old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    }
    static void Set(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
#endif

    const char* m_name;
    std::optional<std::string> m_old;
};

}  // namespace kvtool
