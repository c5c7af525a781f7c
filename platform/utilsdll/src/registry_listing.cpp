// Counting and naming the values and subkeys of a key.
#include "utilsdll.h"

extern "C" {

BOOL reg_getvaluecount(HKEY key, DWORD* count, DWORD /*reserved*/) {
    if (key == nullptr || count == nullptr)
        return FALSE;
    DWORD values = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return FALSE;
    *count = values;
    return TRUE;
}

BOOL reg_getsubkeycount(HKEY key, DWORD* count, DWORD /*reserved*/) {
    if (key == nullptr || count == nullptr)
        return FALSE;
    DWORD subkeys = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return FALSE;
    *count = subkeys;
    return TRUE;
}

// A name that does not fit capacity (terminating zero included) fails; on failure the buffer
// holds the empty text.
BOOL reg_getvaluenamebyindexW(HKEY key, DWORD index, WCHAR* name, DWORD capacity) {
    if (key == nullptr || name == nullptr || capacity == 0)
        return FALSE;
    DWORD cch = capacity;
    if (RegEnumValueW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS ||
        cch >= capacity) {
        name[0] = 0;
        return FALSE;
    }
    name[cch] = 0;
    return TRUE;
}

BOOL reg_getsubkeynamebyindexW(HKEY key, DWORD index, WCHAR* name, DWORD capacity) {
    if (key == nullptr || name == nullptr || capacity == 0)
        return FALSE;
    DWORD cch = capacity;
    if (RegEnumKeyExW(key, index, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS ||
        cch >= capacity) {
        name[0] = 0;
        return FALSE;
    }
    name[cch] = 0;
    return TRUE;
}

}  // extern "C"
