// Helpers for the registry tests, written against the Win32 names only, so that the same cases
// can run against the real registry: a key handle that closes itself, typed writes and reads,
// and the names a key enumerates.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace kvtest {

// Wide literals are char16_t here; on Windows the API takes wchar_t of the same size.
#ifdef _WIN32
inline LPCWSTR W(const char16_t* text) {
    return reinterpret_cast<LPCWSTR>(text);
}
inline LPWSTR W(char16_t* text) {
    return reinterpret_cast<LPWSTR>(text);
}
#else
inline LPCWSTR W(const char16_t* text) {
    return text;
}
inline LPWSTR W(char16_t* text) {
    return text;
}
#endif

class Key {
public:
    Key() = default;
    explicit Key(HKEY key) : m_key(key) {}
    ~Key() { Reset(); }
    Key(Key&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    Key& operator=(Key&& other) noexcept {
        if (this != &other) {
            Reset();
            m_key = other.m_key;
            other.m_key = nullptr;
        }
        return *this;
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    HKEY get() const { return m_key; }
    PHKEY out() {
        Reset();
        return &m_key;
    }
    HKEY Release() {
        HKEY key = m_key;
        m_key = nullptr;
        return key;
    }
    void Reset() {
        if (m_key != nullptr)
            RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

inline LSTATUS Open(HKEY parent, const char16_t* path, REGSAM access, Key* key) {
    return RegOpenKeyExW(parent, path == nullptr ? nullptr : W(path), 0, access, key->out());
}

inline LSTATUS Create(HKEY parent, const char16_t* path, Key* key, DWORD* disposition = nullptr,
                      REGSAM access = KEY_ALL_ACCESS) {
    return RegCreateKeyExW(parent, W(path), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                           key->out(), disposition);
}

// Writes a REG_SZ with its terminating zero, as Windows programs write one.
inline LSTATUS SetString(HKEY key, const char16_t* name, const std::u16string& text) {
    return RegSetValueExW(key, name == nullptr ? nullptr : W(name), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

inline LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
    return RegSetValueExW(key, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

inline LSTATUS SetBytes(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
    return RegSetValueExW(key, name == nullptr ? nullptr : W(name), 0, type,
                          reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

// The value's type and exact bytes; the status of the query.
inline LSTATUS GetBytes(HKEY key, const char16_t* name, DWORD* type, std::string* bytes) {
    DWORD size = 0;
    LPCWSTR wname = name == nullptr ? nullptr : W(name);
    LSTATUS rc = RegQueryValueExW(key, wname, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    bytes->assign(size, '\0');
    return RegQueryValueExW(key, wname, nullptr, type, reinterpret_cast<BYTE*>(bytes->data()),
                            &size);
}

inline std::string Bytes(const std::u16string& text, bool withTerminator = true) {
    const char* p = reinterpret_cast<const char*>(text.c_str());
    return std::string(p, (text.size() + (withTerminator ? 1 : 0)) * sizeof(char16_t));
}

// The text that the bytes of a REG_SZ hold, without the terminating zeros.
inline std::u16string SzText(const std::string& bytes) {
    std::u16string text(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    while (!text.empty() && text.back() == u'\0')
        text.pop_back();
    return text;
}

// Names by RegEnumValueW / RegEnumKeyExW, index 0 up to ERROR_NO_MORE_ITEMS; `end` gets the
// status that ended the walk.
inline std::vector<std::u16string> ValueNames(HKEY key, LSTATUS* end = nullptr) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        LSTATUS rc = RegEnumValueW(key, i, W(name), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            if (end != nullptr)
                *end = rc;
            return names;
        }
        names.emplace_back(name, cch);
    }
}

inline std::vector<std::u16string> SubkeyNames(HKEY key, LSTATUS* end = nullptr) {
    std::vector<std::u16string> names;
    for (DWORD i = 0;; ++i) {
        char16_t name[512];
        DWORD cch = 512;
        LSTATUS rc = RegEnumKeyExW(key, i, W(name), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            if (end != nullptr)
                *end = rc;
            return names;
        }
        names.emplace_back(name, cch);
    }
}

}  // namespace kvtest
