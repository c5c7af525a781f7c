// Seeding and reading the registry in the registry-tree tests: raw values (type and bytes) by
// the Win32 calls, plain texts of protected strings by the utility library, and a snapshot of
// a whole key tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32.h"
#include "support/scratch_store.h"
#include "support/utf16_bytes.h"
#include "utilsdll.h"

namespace regtest {

constexpr const char16_t* kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
constexpr const char16_t* kAuthUsers = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users";

inline std::u16string Join(const std::u16string& parent, const std::u16string& child) {
    if (parent.empty() || child.empty())
        return parent + child;
    return parent + u"\\" + child;
}

// A key of HKEY_LOCAL_MACHINE (or another root) opened by the Win32 calls.
class RawKey {
public:
    static RawKey Open(const std::u16string& path, HKEY root = HKEY_LOCAL_MACHINE) {
        RawKey key;
        RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key.m_key);
        return key;
    }
    static RawKey Create(const std::u16string& path, HKEY root = HKEY_LOCAL_MACHINE) {
        RawKey key;
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &key.m_key, nullptr);
        return key;
    }
    RawKey() = default;
    RawKey(RawKey&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    RawKey(const RawKey&) = delete;
    RawKey& operator=(const RawKey&) = delete;
    ~RawKey() {
        if (m_key != nullptr)
            RegCloseKey(m_key);
    }
    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key = nullptr;
};

// One stored value: its type and its bytes exactly as the registry holds them.
struct RawValue {
    DWORD type = 0;
    std::string bytes;
    bool operator==(const RawValue& other) const {
        return type == other.type && bytes == other.bytes;
    }
};

inline std::ostream& operator<<(std::ostream& out, const RawValue& value) {
    out << "type " << value.type << " bytes";
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : value.bytes)
        out << ' ' << digits[c >> 4] << digits[c & 15];
    return out;
}

using kvtest::SzBytes;

// The UTF-16LE bytes of units, no terminator added (for multi-strings: write the zeros).
inline std::string WideBytes(const std::u16string& units) {
    return kvtest::Utf16LeBytes(units);
}

inline RawValue Sz(const std::u16string& text) {
    return {REG_SZ, SzBytes(text)};
}
inline RawValue Dword(uint32_t value) {
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<char>((value >> shift) & 0xFF));
    return {REG_DWORD, bytes};
}
inline RawValue Binary(const std::string& bytes) {
    return {REG_BINARY, bytes};
}

inline void WriteRaw(const std::u16string& path, const std::u16string& name, const RawValue& value,
                     HKEY root = HKEY_LOCAL_MACHINE) {
    RawKey key = RawKey::Create(path, root);
    ASSERT_TRUE(key) << kvtest::U8(path);
    ASSERT_EQ(RegSetValueExW(key.get(), name.c_str(), 0, value.type,
                             reinterpret_cast<const BYTE*>(value.bytes.data()),
                             static_cast<DWORD>(value.bytes.size())),
              ERROR_SUCCESS);
}

inline void WriteProtected(const std::u16string& path, const std::u16string& name,
                           const std::u16string& text) {
    HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str());
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(reg_setstring_encW(key, name.c_str(), text.c_str()));
    reg_closekeyW(key);
}

inline std::optional<RawValue> ReadRaw(const std::u16string& path, const std::u16string& name,
                                       HKEY root = HKEY_LOCAL_MACHINE) {
    RawKey key = RawKey::Open(path, root);
    if (!key)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    RawValue value;
    value.type = type;
    value.bytes.resize(size);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(value.bytes.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.bytes.resize(size);
    return value;
}

inline bool KeyExists(const std::u16string& path, HKEY root = HKEY_LOCAL_MACHINE) {
    return static_cast<bool>(RawKey::Open(path, root));
}

// The plain text of a string value through the utility library (protected ones decrypted), and
// whether it is stored protected.
struct StringRead {
    std::u16string text;
    bool encrypted = false;
};

inline std::optional<StringRead> ReadString(const std::u16string& path,
                                            const std::u16string& name) {
    HKEY key = reg_openkeyW(HKEY_LOCAL_MACHINE, path.c_str());
    if (key == nullptr)
        return std::nullopt;
    std::optional<StringRead> result;
    WCHAR* text = nullptr;
    if (reg_getstringW(key, name.c_str(), &text, 0) && text != nullptr)
        result = StringRead{text, reg_is_encrypted_valueW(key, name.c_str()) != 0};
    if (text != nullptr)
        reg_free(text);
    reg_closekeyW(key);
    return result;
}

// A whole key tree: for every key (path relative to the top, "" for the top itself) its values.
// Protected strings are held as their plain text with the type REG_NONE | 0x1000 marking them,
// since their stored bytes differ from one encryption to the next.
using TreeSnapshot = std::map<std::u16string, std::map<std::u16string, RawValue>>;
constexpr DWORD kProtectedMark = 0x1000;

inline void SnapshotInto(const std::u16string& top, const std::u16string& relative,
                         TreeSnapshot& snapshot) {
    const std::u16string path = Join(top, relative);
    RawKey key = RawKey::Open(path);
    if (!key)
        return;
    auto& values = snapshot[relative];
    for (DWORD index = 0;; ++index) {
        WCHAR name[16384];
        DWORD chars = 16384;
        if (RegEnumValueW(key.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::u16string valueName(name, chars);
        std::optional<RawValue> raw = ReadRaw(path, valueName);
        if (!raw)
            continue;
        HKEY utilityKey = reg_openkeyW(HKEY_LOCAL_MACHINE, path.c_str());
        const bool encrypted =
            utilityKey != nullptr && reg_is_encrypted_valueW(utilityKey, valueName.c_str());
        if (utilityKey != nullptr)
            reg_closekeyW(utilityKey);
        if (encrypted) {
            std::optional<StringRead> plain = ReadString(path, valueName);
            raw = RawValue{kProtectedMark, SzBytes(plain ? plain->text : u"<unreadable>")};
        }
        values[valueName] = *raw;
    }
    std::vector<std::u16string> subkeys;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, chars);
    }
    for (const std::u16string& subkey : subkeys)
        SnapshotInto(top, Join(relative, subkey), snapshot);
}

inline TreeSnapshot Snapshot(const std::u16string& top) {
    TreeSnapshot snapshot;
    SnapshotInto(top, u"", snapshot);
    return snapshot;
}

}  // namespace regtest
