#include "registry_access.h"

#include "registry_names.h"

namespace kvwin {

LSTATUS ResolveKey(Store& store, HKEY hkey, KvRegKey** key) {
    LSTATUS status = store.Ready();
    if (status != ERROR_SUCCESS)
        return status;
    KvRegKey* found = store.Root(hkey);
    if (found == nullptr) {
        if (hkey == nullptr || !store.IsHandle(hkey))
            return ERROR_INVALID_HANDLE;
        found = hkey;
        if (found->epoch != store.Epoch())
            return ERROR_INVALID_HANDLE;
    }
    StoreStamp stamp;
    status = store.Stamp(&stamp);
    if (status != ERROR_SUCCESS)
        return status;
    if (!found->checked || found->checkedAt != stamp) {
        KeyState state;
        status = ReadKeyState(store, found->id, &state);
        if (status == ERROR_FILE_NOT_FOUND ||
            (status == ERROR_SUCCESS && state.born != found->born))
            return ERROR_KEY_DELETED;
        if (status != ERROR_SUCCESS)
            return status;
        found->gen = state.gen;
        found->checked = true;
        found->checkedAt = stamp;
    }
    *key = found;
    return ERROR_SUCCESS;
}

LSTATUS CheckAccess(const KvRegKey* key, REGSAM needed) {
    return (key->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS FindSubkey(Store& store, int64_t parent, std::u16string_view name, int64_t* id) {
    StatementUse use(store.Statement(Sql::FindKey));
    use.Bind(1, parent).Bind(2, FoldKey(name));
    int rc = use.Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return SqliteStatus(rc);
    *id = use.Int(0);
    return ERROR_SUCCESS;
}

LSTATUS WalkPath(Store& store, int64_t from, const std::vector<std::u16string_view>& names,
                 int64_t* id) {
    int64_t current = from;
    for (std::u16string_view name : names) {
        LSTATUS status = FindSubkey(store, current, name, &current);
        if (status != ERROR_SUCCESS)
            return status;
    }
    *id = current;
    return ERROR_SUCCESS;
}

LSTATUS ReadKeyState(Store& store, int64_t id, KeyState* state) {
    StatementUse use(store.Statement(Sql::KeyState));
    use.Bind(1, id);
    int rc = use.Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return SqliteStatus(rc);
    state->gen = use.Int(0);
    state->written = use.Int(1);
    state->parent = use.Int(2);
    state->born = use.Int(3);
    return ERROR_SUCCESS;
}

LSTATUS NewHandle(Store& store, int64_t id, REGSAM desired, HKEY* handle) {
    KeyState state;
    LSTATUS status = ReadKeyState(store, id, &state);
    if (status != ERROR_SUCCESS)
        return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
    *handle = store.AddHandle(id, state.born, KeyRights(desired));
    return ERROR_SUCCESS;
}

LSTATUS TouchKey(Store& store, int64_t id) {
    StatementUse use(store.Statement(Sql::TouchKey));
    use.Bind(1, id).Bind(2, NowFileTime());
    return SqliteStatus(use.Step());
}

LSTATUS RefreshValueNames(Store& store, KvRegKey* key) {
    NameCache& cache = key->values;
    if (cache.valid && cache.gen == key->gen)
        return ERROR_SUCCESS;
    cache.valid = false;
    cache.entries.clear();
    StatementUse use(store.Statement(Sql::ListValues));
    use.Bind(1, key->id);
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW) {
        CachedName entry;
        entry.id = use.Int(0);
        entry.name = NameFromBytes(use.Blob(1), use.Bytes(1));
        entry.type = static_cast<DWORD>(use.Int(2));
        entry.size = static_cast<DWORD>(use.Int(3));
        if (entry.size <= kCachedDataLimit) {
            entry.hasData = true;
            entry.data.assign(static_cast<const char*>(use.Blob(4)), use.Bytes(4));
        }
        cache.entries.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE) {
        cache.entries.clear();
        return SqliteStatus(rc);
    }
    cache.gen = key->gen;
    cache.valid = true;
    return ERROR_SUCCESS;
}

LSTATUS RefreshSubkeyNames(Store& store, KvRegKey* key) {
    NameCache& cache = key->subkeys;
    if (cache.valid && cache.gen == key->gen)
        return ERROR_SUCCESS;
    cache.valid = false;
    cache.entries.clear();
    StatementUse use(store.Statement(Sql::ListSubkeys));
    use.Bind(1, key->id);
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW) {
        CachedName entry;
        entry.id = use.Int(0);
        entry.name = NameFromBytes(use.Blob(1), use.Bytes(1));
        entry.written = use.Int(2);
        cache.entries.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE) {
        cache.entries.clear();
        return SqliteStatus(rc);
    }
    cache.gen = key->gen;
    cache.valid = true;
    return ERROR_SUCCESS;
}

REGSAM KeyRights(REGSAM desired) {
    REGSAM rights = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & GENERIC_READ)
        rights |= KEY_READ;
    if (desired & GENERIC_WRITE)
        rights |= KEY_WRITE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        rights |= KEY_ALL_ACCESS;
    return rights;
}

}  // namespace kvwin
