// Writing and removing values.
#include <cstdint>

#include "utf8.h"
#include "utilsdll.h"

namespace {

BOOL SetValue(HKEY key, const WCHAR* name, DWORD type, const void* data, uint64_t bytes) {
    if (key == nullptr || bytes > 0xFFFFFFFFu)
        return FALSE;
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(bytes)) == ERROR_SUCCESS
               ? TRUE
               : FALSE;
}

// Characters of a string list up to and including the empty string that closes it.
size_t MultiStringLength(const WCHAR* data) {
    size_t i = 0;
    while (data[i] != 0) {
        while (data[i] != 0)
            ++i;
        ++i;
    }
    return i + 1;
}

}  // namespace

extern "C" {

// Stored as UTF-16LE with its terminating zero.
BOOL reg_setstringW(HKEY key, const WCHAR* name, const WCHAR* text) {
    if (text == nullptr)
        return FALSE;
    uint64_t cch = utilsdll::WideLength(text) + 1;
    return SetValue(key, name, REG_SZ, text, cch * sizeof(WCHAR));
}

BOOL reg_setDWORDW(HKEY key, const WCHAR* name, DWORD value) {
    return SetValue(key, name, REG_DWORD, &value, sizeof(value));
}

// Stores the strings of data up to and including the empty one that closes the list; data
// that starts with the empty string stores an empty list (one zero character).
BOOL reg_setmultistringW(HKEY key, const WCHAR* name, const WCHAR* data) {
    if (data == nullptr)
        return FALSE;
    uint64_t cch = MultiStringLength(data);
    return SetValue(key, name, REG_MULTI_SZ, data, cch * sizeof(WCHAR));
}

BOOL reg_setbinaryW(HKEY key, const WCHAR* name, const BYTE* data, DWORD bytes) {
    if (data == nullptr && bytes != 0)
        return FALSE;
    return SetValue(key, name, REG_BINARY, data, bytes);
}

// TRUE only when a value was there and has gone.
BOOL reg_removevalueW(HKEY key, const WCHAR* name) {
    if (key == nullptr)
        return FALSE;
    return RegDeleteValueW(key, name) == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // extern "C"
