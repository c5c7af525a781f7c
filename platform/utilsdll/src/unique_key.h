// An owned registry key handle: closes itself, movable, not copyable.
#pragma once

#include "platform/win32.h"

namespace utilsdll {

class UniqueKey {
public:
    UniqueKey() = default;
    explicit UniqueKey(HKEY key) : m_key(key) {}
    ~UniqueKey() { Reset(); }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    UniqueKey(UniqueKey&& other) noexcept : m_key(other.Release()) {}
    UniqueKey& operator=(UniqueKey&& other) noexcept {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }

    HKEY Get() const { return m_key; }
    // For the out argument of RegOpenKeyExW and RegCreateKeyExW; closes what was held.
    HKEY* Put() {
        Reset();
        return &m_key;
    }
    HKEY Release() {
        HKEY key = m_key;
        m_key = nullptr;
        return key;
    }
    void Reset(HKEY key = nullptr) {
        if (m_key != nullptr)
            RegCloseKey(m_key);
        m_key = key;
    }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

// Opens path below root with the given rights; an empty handle when that cannot be done.
UniqueKey OpenKey(HKEY root, const WCHAR* path, REGSAM rights);

}  // namespace utilsdll
