// Reading, writing and deleting registry values. Data is kept as the exact bytes written.
#include <cstring>

#include "registry_access.h"
#include "registry_names.h"
#include "registry_store.h"

using namespace kvwin;

namespace {

// A null name and an empty one give the same empty view, so both address the key's unnamed value.
// The view borrows the caller's buffer.
std::u16string_view ValueName(const char16_t* name) {
    return std::u16string_view(name == nullptr ? u"" : name, WideLength(name));
}

}  // namespace

extern "C" {

// Answers from the key's one-entry memo when it can. Callers often ask twice, first for the size
// and then for the data, and the second call then needs no lookup.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData) {
    (void)lpReserved;
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    StoreLock lock;
    Store& store = lock.store;
    KvRegKey* key = nullptr;
    LSTATUS status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_QUERY_VALUE);
    if (status != ERROR_SUCCESS)
        return status;

    // ResolveKey has just brought checkedAt up to the store's present stamp.
    ValueMemo& memo = key->lastValue;
    std::string fold = FoldKey(ValueName(lpValueName));
    // The memo holds for one name at one store stamp. It is marked invalid before the refill, so a
    // lookup that returns early cannot leave new data under the old name.
    if (!memo.valid || memo.at != key->checkedAt || memo.fold != fold) {
        memo.valid = false;
        bool listed = false;
        if (const CachedName* entry = ListedValue(key, fold, &listed)) {
            memo.type = entry->type;
            memo.data = entry->data;
        } else if (listed || !store.MayHaveValue(key->id, fold)) {
            // Absence is settled without SQL here: either the key's listing was consulted and
            // lacks the name, or the key was made in the open transaction and no such value was
            // written to it.
            return ERROR_FILE_NOT_FOUND;
        } else {
            StatementUse use(store.Statement(Sql::FindValue));
            use.Bind(1, key->id).BindInPlace(2, fold.data(), fold.size());
            int rc = use.Step();
            if (rc == SQLITE_DONE)
                return ERROR_FILE_NOT_FOUND;
            if (rc != SQLITE_ROW)
                return SqliteStatus(rc);
            memo.type = static_cast<DWORD>(use.Int(1));
            const size_t bytes = use.Bytes(2);
            // SQLite gives a null pointer for a zero-length blob, so an empty value is assigned
            // from a literal instead.
            memo.data.assign(bytes > 0 ? static_cast<const char*>(use.Blob(2)) : "", bytes);
        }
        memo.fold = std::move(fold);
        memo.at = key->checkedAt;
        memo.valid = true;
    }
    DWORD size = static_cast<DWORD>(memo.data.size());
    if (lpType != nullptr)
        *lpType = memo.type;
    if (lpcbData == nullptr)
        return ERROR_SUCCESS;
    if (lpData != nullptr) {
        // With 10 bytes stored and room for 4, the caller gets 10 in *lpcbData and the type, but
        // no data.
        if (*lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (size > 0)
            memcpy(lpData, memo.data.data(), size);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData) {
    (void)Reserved;
    // Null data with a zero count passes and stores an empty value.
    if (lpData == nullptr && cbData != 0)
        return ERROR_NOACCESS;
    StoreLock lock;
    Store& store = lock.store;
    WriteScope scope(store, WriteScope::kOneStatement);
    KvRegKey* key = nullptr;
    // Starting the write before resolving the key keeps the key's check inside the same
    // transaction as the write.
    LSTATUS status = scope.Start();
    if (status == ERROR_SUCCESS)
        status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_SET_VALUE);
    if (status == ERROR_SUCCESS) {
        std::u16string_view name = ValueName(lpValueName);
        const std::string bytes = NameBytes(name);
        const std::string fold = FoldKey(name);
        const std::string sortKey = SortKey(name);
        // The row only views the strings above and the caller's data, so they must outlive
        // SetValue.
        RowView row;
        row.isValue = true;
        row.owner = key->id;
        row.name = bytes;
        row.fold = fold;
        row.sortKey = sortKey;
        row.type = static_cast<int64_t>(dwType);
        if (cbData > 0)
            row.data = std::string_view(reinterpret_cast<const char*>(lpData), cbData);
        // Inside the caller's transaction success may only mean that the row was queued; a failed
        // write then surfaces in later writes or at commit.
        status = store.SetValue(row);
    }
    if (status == ERROR_SUCCESS)
        status = TouchKey(store, key->id);
    return scope.Finish(status);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    StoreLock lock;
    Store& store = lock.store;
    WriteScope scope(store, WriteScope::kOneStatement);
    KvRegKey* key = nullptr;
    LSTATUS status = scope.Start();
    if (status == ERROR_SUCCESS)
        status = ResolveKey(store, hKey, &key);
    if (status == ERROR_SUCCESS)
        status = CheckAccess(key, KEY_SET_VALUE);
    if (status == ERROR_SUCCESS) {
        StatementUse use(store.Statement(Sql::DeleteValue));
        use.Bind(1, key->id).Bind(2, FoldKey(ValueName(lpValueName)));
        status = SqliteStatus(use.Step());
        // A DELETE that matches no row still succeeds, so the change count tells whether the value
        // existed. It must be read before another statement runs. A missing value leaves the key
        // untouched.
        if (status == ERROR_SUCCESS && store.Changes() == 0)
            status = ERROR_FILE_NOT_FOUND;
    }
    if (status == ERROR_SUCCESS)
        status = TouchKey(store, key->id);
    return scope.Finish(status);
}

}  // extern "C"
