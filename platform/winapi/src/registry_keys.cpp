// Opening, creating, closing and deleting registry keys.
#include <vector>

#include "registry_access.h"
#include "registry_names.h"
#include "registry_store.h"

using namespace kvwin;

namespace {

int64_t RandomMark() {
    int64_t mark = 0;
    sqlite3_randomness(sizeof(mark), &mark);
    return mark;
}

LSTATUS InsertSubkey(Store& store, int64_t parent, std::u16string_view name, int64_t* id,
                     int64_t* born) {
    KeyState state;
    state.gen = RandomMark();
    state.born = RandomMark();
    state.written = NowFileTime();
    state.parent = parent;
    Store::KeyRow row;
    row.parent = parent;
    row.name = NameBytes(name);
    row.fold = FoldKey(name);
    row.sortKey = SortKey(name);
    row.written = state.written;
    row.gen = state.gen;
    row.born = state.born;
    LSTATUS status = store.AddKeyRow(std::move(row), id);
    if (status != ERROR_SUCCESS)
        return status;
    *born = state.born;
    NoteNewKey(store, *id, state);
    return ERROR_SUCCESS;
}

// Creates the levels of `names` below the first `from.levels` ones, which lead to the key
// `from.id`; inside a write scope. The keys made above the last are noted for the next walk of
// the path. The last one, which the caller gets a handle to, is noted only when a walk reaches
// it again: an import makes thousands of keys that no walk passes again, and noting each would
// fill the path table with them and push out the paths that are walked again and again.
LSTATUS CreatePath(Store& store, const std::vector<std::u16string_view>& names,
                   const PathProgress& from, int64_t* id) {
    int64_t current = from.id;
    LSTATUS status = TouchKey(store, current);
    std::vector<PathEntryNote> made;
    for (size_t level = from.levels; status == ERROR_SUCCESS && level < names.size(); ++level) {
        PathEntryNote note;
        status = InsertSubkey(store, current, names[level], &current, &note.born);
        note.levels = level + 1;
        note.id = current;
        if (note.levels < names.size())
            made.push_back(note);
    }
    if (status != ERROR_SUCCESS)
        return status;
    if (!made.empty())
        NotePath(store, from, made);
    *id = current;
    return ERROR_SUCCESS;
}

// Deletes the key `id` with its values and, when `withSubkeys`, everything below it.
LSTATUS DeleteKeyRow(Store& store, int64_t id, bool withSubkeys) {
    if (IsRootKey(id))
        return ERROR_ACCESS_DENIED;
    KeyState state;
    LSTATUS status = ReadKeyState(store, id, &state);
    if (status != ERROR_SUCCESS)
        return status;
    if (!withSubkeys) {
        StatementUse use(store.Statement(Sql::HasSubkey));
        use.Bind(1, id);
        int rc = use.Step();
        if (rc == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE)
            return SqliteStatus(rc);
    }
    store.NoteKeysChanged();
    for (Sql which : {Sql::DeleteTreeValues, Sql::DeleteTreeKeys}) {
        StatementUse use(store.Statement(which));
        use.Bind(1, id);
        int rc = use.Step();
        if (rc != SQLITE_DONE)
            return SqliteStatus(rc);
    }
    return TouchKey(store, state.parent);
}

// Deletes the key at `path` below `hkey` (the key itself for an empty path).
LSTATUS DeleteKeyAt(HKEY hkey, const char16_t* path, bool withSubkeys) {
    StoreLock lock;
    Store& store = lock.store;
    std::vector<std::u16string_view> names;
    LSTATUS status = SplitKeyPath(path, &names);
    if (status != ERROR_SUCCESS)
        return status;
    WriteScope scope(store);
    KvRegKey* base = nullptr;
    status = scope.Start();
    if (status == ERROR_SUCCESS)
        status = ResolveKey(store, hkey, &base);
    int64_t id = 0;
    if (status == ERROR_SUCCESS)
        status = WalkPath(store, base->id, names, &id);
    if (status == ERROR_SUCCESS)
        status = DeleteKeyRow(store, id, withSubkeys);
    return scope.Finish(status);
}

// Deletes the values and subkeys of the key; the key stays.
LSTATUS EmptyKey(HKEY hKey) {
    StoreLock lock;
    Store& store = lock.store;
    WriteScope scope(store);
    KvRegKey* key = nullptr;
    LSTATUS status = scope.Start();
    if (status == ERROR_SUCCESS)
        status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE);
    if (status == ERROR_SUCCESS && CheckAccess(key, KEY_SET_VALUE) != ERROR_SUCCESS) {
        // Without the right to set values, only a key without values can be emptied.
        StatementUse use(store.Statement(Sql::ValueInfo));
        use.Bind(1, key->id);
        int rc = use.Step();
        status = rc != SQLITE_ROW ? SqliteStatus(rc)
                 : use.Int(0) > 0 ? ERROR_ACCESS_DENIED
                                  : ERROR_SUCCESS;
    }
    store.NoteKeysChanged();
    for (Sql which : {Sql::DeleteTreeValues, Sql::DeleteBelowKeys}) {
        if (status != ERROR_SUCCESS)
            break;
        StatementUse use(store.Statement(which));
        use.Bind(1, key->id);
        status = SqliteStatus(use.Step());
    }
    if (status == ERROR_SUCCESS)
        status = TouchKey(store, key->id);
    return scope.Finish(status);
}

}  // namespace

extern "C" {

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult) {
    (void)ulOptions;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    StoreLock lock;
    Store& store = lock.store;
    std::vector<std::u16string_view> names;
    LSTATUS status = SplitKeyPath(lpSubKey, &names);
    if (status != ERROR_SUCCESS)
        return status;
    KvRegKey* base = nullptr;
    status = ResolveKey(store, hKey, &base);
    if (status != ERROR_SUCCESS)
        return status;
    // A predefined key opened again is the predefined key itself.
    if (names.empty() && store.Root(hKey) != nullptr) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    int64_t id = 0;
    status = FindPath(store, base, names, &id);
    if (status != ERROR_SUCCESS)
        return status;
    return NewHandle(store, id, samDesired, phkResult);
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    if (phkResult == nullptr)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    StoreLock lock;
    Store& store = lock.store;
    std::vector<std::u16string_view> names;
    LSTATUS status = SplitKeyPath(lpSubKey, &names);
    if (status != ERROR_SUCCESS)
        return status;
    KvRegKey* base = nullptr;
    status = ResolveKey(store, hKey, &base);
    if (status != ERROR_SUCCESS)
        return status;

    // Most calls find the key there already: no write transaction for them.
    int64_t id = 0;
    bool created = false;
    PathProgress progress;
    status = FindPath(store, base, names, &id, &progress);
    if (status == ERROR_FILE_NOT_FOUND) {
        status = CheckAccess(base, KEY_CREATE_SUB_KEY);
        if (status != ERROR_SUCCESS)
            return status;
        // One missing level is one statement, which SQLite undoes by itself when it fails.
        WriteScope scope(store, progress.levels + 1 == names.size()
                                    ? WriteScope::kOneStatement
                                    : WriteScope::kSeveralStatements);
        status = scope.Start();
        if (status == ERROR_SUCCESS)
            status = ResolveKey(store, hKey, &base);
        // A call that is its own transaction looks again: another process may have made or
        // removed keys since. Inside a transaction the walk above still holds.
        if (status == ERROR_SUCCESS)
            status = scope.Outermost() ? FindPath(store, base, names, &id, &progress)
                                       : ERROR_FILE_NOT_FOUND;
        if (status == ERROR_FILE_NOT_FOUND) {
            created = true;
            status = CreatePath(store, names, progress, &id);
        }
        status = scope.Finish(status);
    }
    if (status == ERROR_SUCCESS)
        status = NewHandle(store, id, samDesired, phkResult);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    StoreLock lock;
    Store& store = lock.store;
    if (store.Root(hKey) != nullptr)
        return ERROR_SUCCESS;
    if (hKey == nullptr || !store.IsHandle(hKey))
        return ERROR_INVALID_HANDLE;
    store.RemoveHandle(hKey);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr)
        return ERROR_INVALID_PARAMETER;
    return DeleteKeyAt(hKey, lpSubKey, false);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    if (lpSubKey == nullptr || lpSubKey[0] == u'\0')
        return EmptyKey(hKey);
    return DeleteKeyAt(hKey, lpSubKey, true);
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey) {
    return RegDeleteTreeW(hKey, pszSubKey);
}

}  // extern "C"
