// Writing and reading the test's store directly, to set up what the tool exports and to check
// what it imported.
#pragma once

#include <map>
#include <string>

#include "platform/win32.h"
#include "support/utf16_bytes.h"

namespace kvtest {

struct StoredValue {
    DWORD type = REG_NONE;
    std::string data;
    bool operator==(const StoredValue& other) const {
        return type == other.type && data == other.data;
    }
};

// Creates the key (and its parents) and sets one value; fails the test when it cannot.
void SetValue(HKEY root, const std::u16string& key, const std::u16string& name, DWORD type,
              const std::string& data);
void CreateKey(HKEY root, const std::u16string& key);
bool KeyExists(HKEY root, const std::u16string& key);

// Every key and value at and below key, one line per key ("[path]") and per value
// ("[path] name = type:hex"), sorted, so that two registries compare as text.
std::string Snapshot(HKEY root, const std::u16string& key);

// Bytes in the lower-case hex of a snapshot's value lines.
std::string SnapshotHex(const std::string& bytes);

}  // namespace kvtest
