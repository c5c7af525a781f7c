#include "registry_snapshot.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"

namespace kvtest {

namespace {

LPCWSTR W(const std::u16string& text) {
    return reinterpret_cast<LPCWSTR>(text.c_str());
}

void Collect(HKEY key, const std::string& path, std::set<std::string>& lines) {
    lines.insert("[" + path + "]");
    std::vector<char16_t> name(16384);
    std::vector<BYTE> data(1 << 20);
    for (DWORD i = 0;; ++i) {
        DWORD name_chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueW(key, i, reinterpret_cast<LPWSTR>(name.data()), &name_chars,
                                       nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        if (status != ERROR_SUCCESS)
            break;
        lines.insert("[" + path + "] " + U8(std::u16string(name.data(), name_chars)) + " = " +
                     std::to_string(type) + ":" +
                     SnapshotHex(std::string(reinterpret_cast<char*>(data.data()), size)));
    }
    for (DWORD i = 0;; ++i) {
        DWORD name_chars = static_cast<DWORD>(name.size());
        LSTATUS status = RegEnumKeyExW(key, i, reinterpret_cast<LPWSTR>(name.data()), &name_chars,
                                       nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(status, ERROR_SUCCESS);
        if (status != ERROR_SUCCESS)
            break;
        std::u16string sub(name.data(), name_chars);
        HKEY child = nullptr;
        ASSERT_EQ(RegOpenKeyExW(key, W(sub), 0, KEY_READ, &child), ERROR_SUCCESS);
        Collect(child, path + "\\" + U8(sub), lines);
        RegCloseKey(child);
    }
}

}  // namespace

void CreateKey(HKEY root, const std::u16string& key) {
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    RegCloseKey(handle);
}

void SetValue(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type,
              const std::string& data) {
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, W(key), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(handle, W(name), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(handle);
}

bool KeyExists(HKEY root, const std::u16string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, W(key), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

std::string Snapshot(HKEY root, const std::u16string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(root, W(key), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "(no key)";
    std::set<std::string> lines;
    Collect(handle, U8(key), lines);
    RegCloseKey(handle);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string SnapshotHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace kvtest
