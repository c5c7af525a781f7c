// The steps the registry functions share: turning an HKEY into a key of the store that still
// exists, checking a handle's rights, walking a subkey path, and marking a key changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "registry_store.h"

namespace kvwin {

// The key behind `hkey` (a predefined key or an open handle), checked to still exist:
// ERROR_INVALID_HANDLE for what is no open handle, ERROR_KEY_DELETED once its key is gone.
LSTATUS ResolveKey(Store& store, HKEY hkey, KvRegKey** key);

// ERROR_ACCESS_DENIED unless the handle was opened with every right in `needed`.
LSTATUS CheckAccess(const KvRegKey* key, REGSAM needed);

// The subkey `name` of `parent`: ERROR_FILE_NOT_FOUND when there is none.
LSTATUS FindSubkey(Store& store, int64_t parent, std::u16string_view name, int64_t* id);

// Follows `names` down from `from`: ERROR_FILE_NOT_FOUND when a level is missing.
LSTATUS WalkPath(Store& store, int64_t from, const std::vector<std::u16string_view>& names,
                 int64_t* id);

// The same walk from the key `base` (as ResolveKey gave it), for the opening of keys: paths
// followed before are answered from a table, an entry only while its key still exists as the
// same key (its row and its creation mark).
// `progress` gets the deepest key reached and how many names led there, also when a level is
// missing (so that a caller that creates the rest starts from there).
struct PathProgress {
    int64_t id = 0;
    size_t levels = 0;
    std::string key;           // the path table's key of the path walked
    std::vector<size_t> ends;  // where the key of each leading part ends
};
LSTATUS FindPath(Store& store, const KvRegKey* base, const std::vector<std::u16string_view>& names,
                 int64_t* id, PathProgress* progress = nullptr);

// Keys this process has just made on the path `walk` went: the first `levels` names lead to the
// key `id` of creation mark `born`. Noted so that the next walk of the path needs no lookup.
struct PathEntryNote {
    size_t levels = 0;
    int64_t id = 0;
    int64_t born = 0;
};
void NotePath(Store& store, const PathProgress& walk, const std::vector<PathEntryNote>& levels);

struct KeyState {
    int64_t gen = 0;
    int64_t written = 0;  // FILETIME ticks
    int64_t parent = 0;   // negative for a root
    int64_t born = 0;
    uint64_t pending = 0;  // the key's change in the open transaction, not yet written (0: none)
};
// ERROR_FILE_NOT_FOUND when the key is gone. Answered without a lookup while nothing can have
// changed the row since this process last read or made it (see NoteNewKey).
LSTATUS ReadKeyState(Store& store, int64_t id, KeyState* state);

// The row of a key this process has just inserted.
void NoteNewKey(Store& store, int64_t id, const KeyState& state);

// True for the row of a predefined key, which can never be deleted.
inline bool IsRootKey(int64_t id) {
    return id >= 1 && id <= 4;
}

// A new handle to the key `id` with the rights asked for.
LSTATUS NewHandle(Store& store, int64_t id, REGSAM desired, HKEY* handle);

// Records a change of the key's values or subkeys (a new generation, the last write time): seen
// by this process's handles at once, written to the store when the transaction commits.
LSTATUS TouchKey(Store& store, int64_t id);

// Makes sure `cache` holds the key's current ordered list of values or subkeys.
LSTATUS RefreshValueNames(Store& store, KvRegKey* key);
// The value named by `fold` as the key's list of values holds it, when that list was read as of
// the key's present change (a handle that enumerated its values answers the queries that follow
// from it): `*listed` tells whether the list is current; the entry is null when the list holds
// no such value, or holds it without its data (a large one).
const CachedName* ListedValue(KvRegKey* key, const std::string& fold, bool* listed);
LSTATUS RefreshSubkeyNames(Store& store, KvRegKey* key);

// Rights asked for, with the generic rights mapped to the key rights they stand for.
REGSAM KeyRights(REGSAM desired);

}  // namespace kvwin
