// One open registry key, closed when the object goes away.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace kvtool {

class RegistryKey {
public:
    RegistryKey() = default;
    explicit RegistryKey(HKEY key) : m_key(key) {}
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegistryKey& operator=(RegistryKey&& other) noexcept {
        if (this != &other) {
            Close();
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }

    HKEY Get() const { return m_key; }
    // For the out-parameter of RegOpenKeyExW and RegCreateKeyExW; closes what was held.
    HKEY* Receive() {
        Close();
        return &m_key;
    }

private:
    void Close() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
            m_key = nullptr;
        }
    }

    HKEY m_key = nullptr;
};

}  // namespace kvtool
