// Reading and seeding keys of HKEY_LOCAL_MACHINE in the tests through the utility library: a key
// held open for a scope, and one-line reads and writes of values by key path.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilsdll.h"

namespace kvtest {

// A key of HKEY_LOCAL_MACHINE opened (or created) through the utility library.
class Key {
public:
    explicit Key(const std::u16string& path, bool create = false)
        : m_key(create ? reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str())
                       : reg_openkeyW(HKEY_LOCAL_MACHINE, path.c_str())) {}
    ~Key() {
        if (m_key != nullptr)
            reg_closekeyW(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key;
};

inline bool KeyExists(const std::u16string& path) {
    return static_cast<bool>(Key(path));
}

// The text of a string value (a protected string in plain); nothing when it cannot be read.
inline std::optional<std::u16string> String(HKEY key, const std::u16string& name) {
    WCHAR* data = nullptr;
    if (!reg_getstringW(key, name.c_str(), &data, 0) || data == nullptr)
        return std::nullopt;
    std::u16string text(data);
    reg_free(data);
    return text;
}

inline std::optional<std::u16string> String(const std::u16string& path,
                                            const std::u16string& name) {
    Key key(path);
    if (!key)
        return std::nullopt;
    return String(key.get(), name);
}

inline std::optional<uint32_t> Dword(const std::u16string& path, const std::u16string& name) {
    Key key(path);
    DWORD value = 0;
    if (!key || !reg_getDWORDW(key.get(), name.c_str(), &value))
        return std::nullopt;
    return value;
}

inline bool ValueExists(const std::u16string& path, const std::u16string& name) {
    Key key(path);
    return key && reg_valueexistsbykeyW(key.get(), name.c_str());
}

inline bool Encrypted(const std::u16string& path, const std::u16string& name) {
    Key key(path);
    return key && reg_is_encrypted_valueW(key.get(), name.c_str());
}

inline uint32_t ValueCount(const std::u16string& path) {
    Key key(path);
    DWORD count = 0;
    if (!key || !reg_getvaluecount(key.get(), &count, 0))
        return 0;
    return count;
}

// Every value of the key with its text (plain); a key that does not open gives nothing.
inline std::map<std::u16string, std::u16string> Values(const std::u16string& path) {
    std::map<std::u16string, std::u16string> values;
    Key key(path);
    DWORD count = 0;
    if (!key || !reg_getvaluecount(key.get(), &count, 0))
        return values;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[260] = {};
        if (!reg_getvaluenamebyindexW(key.get(), i, name, 260))
            continue;
        values[name] = String(key.get(), name).value_or(u"<not a string>");
    }
    return values;
}

inline std::vector<std::u16string> Subkeys(const std::u16string& path) {
    std::vector<std::u16string> names;
    Key key(path);
    DWORD count = 0;
    if (!key || !reg_getsubkeycount(key.get(), &count, 0))
        return names;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[260] = {};
        if (reg_getsubkeynamebyindexW(key.get(), i, name, 260))
            names.push_back(name);
    }
    return names;
}

// Both create the key where it is missing; a failure fails the calling test.
inline void SetDword(const std::u16string& path, const std::u16string& name, uint32_t value) {
    Key key(path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg_setDWORDW(key.get(), name.c_str(), value));
}

inline void SetString(const std::u16string& path, const std::u16string& name,
                      const std::u16string& text) {
    Key key(path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg_setstringW(key.get(), name.c_str(), text.c_str()));
}

}  // namespace kvtest
