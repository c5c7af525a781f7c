/*
 * Writes keys and values straight through the Win32 registry API and turns a key's whole subtree
 * into text that tests compare as strings. Snapshot opens the key and hands it to Collect, which
 * walks the values, then recurses into the subkeys, adding lines to one shared std::set. The set's
 * order, not the order of enumeration, decides the text. CreateKey and SetValue use gtest's
 * ASSERT_EQ, so a key that cannot be made fails the test but returns from the helper alone.
 */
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

// Room for the longest value name and for value data, shared by every key of one snapshot.
struct Buffers {
    // A value name has at most 16383 characters, so 16384 also holds the terminating null.
    std::vector<char16_t> name = std::vector<char16_t>(16384);
    // Data above 1 MiB makes RegEnumValueW fail, and Collect then writes its "values unreadable"
    // line and lists no more values of that key.
    std::vector<BYTE> data = std::vector<BYTE>(1 << 20);
};

// A key the registry will not list (Windows has a few, such as its performance keys) is one
// line with the reason, the same before and after.
void Collect(HKEY key, const std::string& path, std::set<std::string>& lines, Buffers& room) {
    lines.insert("[" + path + "]");
    std::vector<char16_t>& name = room.name;
    std::vector<BYTE>& data = room.data;
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW overwrites both sizes with the lengths it found, so they go back to full
        // capacity on each pass; otherwise a short name would shrink the room for the next.
        DWORD name_chars = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegEnumValueW(key, i, reinterpret_cast<LPWSTR>(name.data()), &name_chars,
                                       nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS) {
            lines.insert("[" + path + "] values unreadable: error " + std::to_string(status));
            break;
        }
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
        if (status != ERROR_SUCCESS) {
            lines.insert("[" + path + "] subkeys unreadable: error " + std::to_string(status));
            break;
        }
        // Copied out of the shared buffer because the recursive call below overwrites it.
        std::u16string sub(name.data(), name_chars);
        HKEY child = nullptr;
        status = RegOpenKeyExW(key, W(sub), 0, KEY_READ, &child);
        if (status != ERROR_SUCCESS) {
            lines.insert("[" + path + "\\" + U8(sub) + "] unreadable: error " +
                         std::to_string(status));
            // A subkey that cannot be opened costs one line and the walk goes on to its siblings,
            // while a failed enumeration above ends the loop.
            continue;
        }
        Collect(child, path + "\\" + U8(sub), lines, room);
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
    // RegCreateKeyExW opens a key that already exists, so several values can be set under one key.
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
    Buffers room;
    Collect(handle, U8(key), lines, room);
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
    // Unsigned, so that c >> 4 stays within 0 to 15: byte 0xAF gives digits[10] and digits[15],
    // "af". A negative char would index before the table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

}  // namespace kvtest
