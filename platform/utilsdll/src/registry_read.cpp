// Reading values: strings (also protected ones), string lists, bytes and numbers.
#include <cstring>

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

#include "platform/secure.h"
#include "protected_string.h"
#include "registry_value.h"
#include "utilsdll.h"

namespace {

using utilsdll::HeapAlloc;
using utilsdll::HeapPtr;
using utilsdll::RawValue;

HeapPtr<WCHAR> CopyText(const WCHAR* text, size_t length) {
    HeapPtr<WCHAR> out = HeapAlloc<WCHAR>(length + 1);
    if (out && length > 0)
        std::memcpy(out.get(), text, length * sizeof(WCHAR));
    return out;
}

}  // namespace

extern "C" {

// A protected value comes back as its plain text; one that cannot be decrypted fails rather
// than handing out the stored form as if it were the text.
BOOL reg_getstringW(HKEY key, const WCHAR* name, WCHAR** text, DWORD /*reserved*/) {
    if (text == nullptr)
        return FALSE;
    RawValue value;
    if (!utilsdll::ReadRawValue(key, name, value))
        return FALSE;
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
        return FALSE;
    const WCHAR* stored = reinterpret_cast<const WCHAR*>(value.data.get());
    size_t length = utilsdll::TextLength(value);
    HeapPtr<WCHAR> out;
    if (utilsdll::IsProtectedText(stored, length)) {
        kv::SecureWString plain;
        if (!utilsdll::UnprotectText(stored, length, plain))
            return FALSE;
        out = CopyText(plain.str().data(), plain.str().size());
    } else {
        out = CopyText(stored, length);
    }
    if (!out)
        return FALSE;
    *text = out.release();
    return TRUE;
}

BOOL reg_getmultistringW(HKEY key, const WCHAR* name, WCHAR** data, DWORD* bytes) {
    if (data == nullptr || bytes == nullptr)
        return FALSE;
    RawValue value;
    if (!utilsdll::ReadRawValue(key, name, value) || value.type != REG_MULTI_SZ)
        return FALSE;
    *bytes = value.bytes;
    *data = reinterpret_cast<WCHAR*>(value.data.release());
    return TRUE;
}

// The stored bytes of the value, whatever its type.
BOOL reg_getbinaryW(HKEY key, const WCHAR* name, BYTE** data, DWORD* bytes) {
    if (data == nullptr || bytes == nullptr)
        return FALSE;
    RawValue value;
    if (!utilsdll::ReadRawValue(key, name, value))
        return FALSE;
    *bytes = value.bytes;
    *data = value.data.release();
    return TRUE;
}

BOOL reg_getDWORDW(HKEY key, const WCHAR* name, DWORD* value) {
    if (key == nullptr || value == nullptr)
        return FALSE;
    DWORD type = REG_NONE;
    DWORD number = 0;
    DWORD size = sizeof(number);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(number))
        return FALSE;
    *value = number;
    return TRUE;
}

// Buffers handed out may hold plain text of protected values, so they are wiped before they
// go back to the heap.
void reg_free(void* buffer) {
    if (buffer == nullptr)
        return;
#if defined(__GLIBC__)
    kv::SecureWipe(buffer, malloc_usable_size(buffer));
#elif defined(_WIN32)
    kv::SecureWipe(buffer, _msize(buffer));
#endif
    std::free(buffer);
}

BOOL reg_valueexistsbykeyW(HKEY key, const WCHAR* name) {
    if (key == nullptr)
        return FALSE;
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS ? TRUE
                                                                                            : FALSE;
}

}  // extern "C"
