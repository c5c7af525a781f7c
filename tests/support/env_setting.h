// Sets or unsets an environment variable for one test, restoring it afterwards.
#pragma once

#include <cstdlib>
#include <string>

namespace kvtest {

class EnvSetting {
public:
    EnvSetting(const char* name, const char* value) : m_name(name) {
        const char* old = std::getenv(name);
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        Set(value);
    }
    ~EnvSetting() { Set(m_had ? m_old.c_str() : nullptr); }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;
    void Set(const char* value) {
        if (value != nullptr)
            setenv(m_name.c_str(), value, 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

}  // namespace kvtest
