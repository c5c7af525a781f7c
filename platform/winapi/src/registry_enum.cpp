// Enumerating a key's values and subkeys by index, and the key's counts and sizes. Each handle
// keeps the ordered names of its key, so that one step costs one lookup, not a scan.
#include <cstring>

#include "registry_access.h"
#include "registry_names.h"
#include "registry_store.h"

using namespace kvwin;

namespace {

// Copies `name` with its terminator when `*capacity` (characters, terminator included) holds it.
LSTATUS CopyName(const std::u16string& name, LPWSTR out, LPDWORD capacity) {
    // The limit is strict because the terminator needs a place too: a name of 5 characters is
    // refused at capacity 5 and fits at 6, and `*capacity` then becomes 5. A refusal leaves both
    // the buffer and `*capacity` as they were.
    if (*capacity <= name.size())
        return ERROR_MORE_DATA;
    memcpy(out, name.data(), name.size() * sizeof(char16_t));
    out[name.size()] = u'\0';
    *capacity = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

void SetFileTime(PFILETIME out, int64_t ticks) {
    if (out == nullptr)
        return;
    // The ticks are made unsigned before they are split, so the shift brings in zeros: 0x100000002
    // gives low 2 and high 1.
    out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

// The key has no class: an empty one is reported where one is asked for. A class buffer without
// its size is left alone.
LSTATUS EmptyClass(LPWSTR lpClass, LPDWORD lpcchClass) {
    if (lpcchClass == nullptr)
        return ERROR_SUCCESS;
    if (lpClass == nullptr) {
        *lpcchClass = 0;
        return ERROR_SUCCESS;
    }
    // Even an empty class needs room for its terminator, so a buffer of 0 characters is too small.
    if (*lpcchClass == 0)
        return ERROR_MORE_DATA;
    lpClass[0] = u'\0';
    *lpcchClass = 0;
    return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                      LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    (void)lpReserved;
    if (lpValueName == nullptr || lpcchValueName == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Held until the return: `key` and `entry` below point into the handle's own state, which
    // another call on the same handle could rebuild.
    StoreLock lock;
    Store& store = lock.store;
    KvRegKey* key = nullptr;
    // This has to come before the refresh: it updates the key's `gen` and `pending`, which the
    // refresh compares with those of the list to decide whether to read it again.
    LSTATUS status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_QUERY_VALUE);
    if (status == ERROR_SUCCESS)
        status = RefreshValueNames(store, key);
    if (status != ERROR_SUCCESS)
        return status;
    // The index counts in the list as it is now. If the key changed since the previous step, the
    // list was rebuilt and the same index may name another value.
    if (dwIndex >= key->values.entries.size())
        return ERROR_NO_MORE_ITEMS;
    const CachedName& entry = key->values.entries[dwIndex];
    // The name goes out before the data size is checked, so ERROR_MORE_DATA for the data comes
    // with name and type already filled in. `*lpcchValueName` then holds the length without
    // terminator, and a caller must set the capacity again before it retries.
    status = CopyName(entry.name, lpValueName, lpcchValueName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType != nullptr)
        *lpType = entry.type;
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    // Without a data buffer only the size is reported, at the end.
    if (lpData != nullptr) {
        if (*lpcbData < entry.size) {
            *lpcbData = entry.size;
            return ERROR_MORE_DATA;
        }
        // Data of up to kCachedDataLimit bytes is in the list; a value of 5000 bytes, say, is read
        // from its row here.
        if (entry.hasData) {
            memcpy(lpData, entry.data.data(), entry.data.size());
        } else if (entry.size > 0) {
            StatementUse use(store.Statement(Sql::ValueData));
            use.Bind(1, entry.id);
            int rc = use.Step();
            if (rc != SQLITE_ROW) {
                // The listed row could not be read, so the list is dropped and the next call
                // builds it anew.
                key->values.valid = false;
                return rc == SQLITE_DONE ? ERROR_KEY_DELETED : SqliteStatus(rc);
            }
            size_t size = use.Bytes(1);
            // The length now comes from the row, while the check above used the listed size; the
            // copy must stay within the caller's buffer either way.
            if (size > *lpcbData)
                size = *lpcbData;
            memcpy(lpData, use.Blob(1), size);
        }
    }
    *lpcbData = entry.size;
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime) {
    (void)lpReserved;
    if (lpName == nullptr || lpcchName == nullptr)
        return ERROR_INVALID_PARAMETER;
    StoreLock lock;
    Store& store = lock.store;
    KvRegKey* key = nullptr;
    LSTATUS status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_ENUMERATE_SUB_KEYS);
    if (status == ERROR_SUCCESS)
        status = RefreshSubkeyNames(store, key);
    if (status != ERROR_SUCCESS)
        return status;
    if (dwIndex >= key->subkeys.entries.size())
        return ERROR_NO_MORE_ITEMS;
    const CachedName& entry = key->subkeys.entries[dwIndex];
    status = CopyName(entry.name, lpName, lpcchName);
    // A class buffer of 0 characters fails the call here, after the name was written and before
    // the time is.
    if (status == ERROR_SUCCESS)
        status = EmptyClass(lpClass, lpcchClass);
    if (status == ERROR_SUCCESS)
        SetFileTime(lpftLastWriteTime, entry.written);
    return status;
}

// Counts and sizes come from queries on the store, so neither of the handle's name lists is built
// or refreshed.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                         LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                         LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                         LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    (void)lpReserved;
    StoreLock lock;
    Store& store = lock.store;
    KvRegKey* key = nullptr;
    LSTATUS status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_QUERY_VALUE);
    if (status == ERROR_SUCCESS)
        status = EmptyClass(lpClass, lpcchClass);
    if (status != ERROR_SUCCESS)
        return status;

    KeyState state;
    // The handle keeps no last write time; this gives it, including a change of the open
    // transaction not yet written.
    status = ReadKeyState(store, key->id, &state);
    if (status != ERROR_SUCCESS)
        return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
    // Each count is read only when asked for.
    if (lpcSubKeys != nullptr || lpcbMaxSubKeyLen != nullptr) {
        StatementUse use(store.Statement(Sql::SubkeyInfo));
        use.Bind(1, key->id);
        int rc = use.Step();
        if (rc != SQLITE_ROW)
            return SqliteStatus(rc);
        if (lpcSubKeys != nullptr)
            *lpcSubKeys = static_cast<DWORD>(use.Int(0));
        // Halved to turn bytes into UTF-16 characters: 20 becomes 10. The longest value data below
        // stays in bytes.
        if (lpcbMaxSubKeyLen != nullptr)
            *lpcbMaxSubKeyLen = static_cast<DWORD>(use.Int(1) / 2);
    }
    if (lpcValues != nullptr || lpcbMaxValueNameLen != nullptr || lpcbMaxValueLen != nullptr) {
        StatementUse use(store.Statement(Sql::ValueInfo));
        use.Bind(1, key->id);
        int rc = use.Step();
        if (rc != SQLITE_ROW)
            return SqliteStatus(rc);
        if (lpcValues != nullptr)
            *lpcValues = static_cast<DWORD>(use.Int(0));
        if (lpcbMaxValueNameLen != nullptr)
            *lpcbMaxValueNameLen = static_cast<DWORD>(use.Int(1) / 2);
        if (lpcbMaxValueLen != nullptr)
            *lpcbMaxValueLen = static_cast<DWORD>(use.Int(2));
    }
    if (lpcbMaxClassLen != nullptr)
        *lpcbMaxClassLen = 0;
    if (lpcbSecurityDescriptor != nullptr)
        *lpcbSecurityDescriptor = 0;
    SetFileTime(lpftLastWriteTime, state.written);
    return ERROR_SUCCESS;
}

}  // extern "C"
