// What an HKEY points to: one open key of the store, the rights it was opened with, and the
// ordered names of its values and subkeys, kept so that enumeration by index costs one lookup.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "winapi/winapi.h"

namespace kvwin {

// Tells whether the store may have changed: writes through this process's connection, and
// commits by other connections (SQLite's data_version).
struct StoreStamp {
    uint64_t localWrites = 0;
    int64_t dataVersion = -1;
    bool operator==(const StoreStamp& o) const {
        return localWrites == o.localWrites && dataVersion == o.dataVersion;
    }
    bool operator!=(const StoreStamp& o) const { return !(*this == o); }
};

struct CachedName {
    int64_t id = 0;
    std::u16string name;
    DWORD type = 0;        // values
    DWORD size = 0;        // values: bytes of data
    bool hasData = false;  // values: `data` holds the data (small values only)
    std::string data;
    int64_t written = 0;  // subkeys: last write time (FILETIME ticks)
};

// Values up to this size keep their data in the handle's list: enumeration then reads nothing.
constexpr DWORD kCachedDataLimit = 4096;

// The value read last through a handle: callers ask for a value's type, then its size, then its
// data, each a query of its own, and those after the first are answered from here. It holds
// only while the store stamp is the one it was read at (any write of this process, or a commit
// of another connection, changes the stamp).
struct ValueMemo {
    bool valid = false;
    StoreStamp at;
    std::string fold;  // the value name's comparison key
    DWORD type = 0;
    std::string data;
};

// The ordered names of a key's values or subkeys, as of the key's change generation `gen`.
struct NameCache {
    bool valid = false;
    int64_t gen = 0;
    uint64_t pending = 0;  // and as of the key's change not yet written (KvRegKey::pending)
    std::vector<CachedName> entries;
    // Values: the entries by folded name, made when a query first looks a name up in the list.
    std::unordered_map<std::string, size_t> byFold;
};

}  // namespace kvwin

struct KvRegKey {
    uint64_t epoch = 0;  // the store the handle belongs to (KvRegUseStore starts a new one)
    int64_t id = 0;      // row of the key
    int64_t born = 0;    // mark of the key's creation: another key may get the row id later
    REGSAM access = 0;
    bool checked = false;         // `gen` was read at `checkedAt`
    kvwin::StoreStamp checkedAt;  // when the key was last seen to exist
    // The same time as the store's key changes and other connections' commits: while they stay
    // as they were, the key is still there with the same `gen`.
    kvwin::StoreStamp keysCheckedAt;
    int64_t gen = 0;       // the key's change generation at that time
    uint64_t pending = 0;  // and its change in the open transaction not yet written
    kvwin::NameCache values;
    kvwin::NameCache subkeys;
    kvwin::ValueMemo lastValue;
};
