// Owners for what the utility library hands out: key handles (closed with reg_closekeyW) and
// texts (released with reg_free).
#pragma once

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "utilsdll.h"

namespace kv {

struct UtilityKeyClose {
    void operator()(HKEY key) const { reg_closekeyW(key); }
};
using UtilKey = platform::UniqueAny<HKEY, UtilityKeyClose>;

struct UtilityFree {
    void operator()(WCHAR* buffer) const { reg_free(buffer); }
};
using UtilText = platform::UniqueAny<WCHAR*, UtilityFree>;

// reg_openkeyW below HKEY_LOCAL_MACHINE, or below parent.
inline UtilKey OpenUtilKey(const WCHAR* path, HKEY parent = HKEY_LOCAL_MACHINE) {
    return UtilKey(reg_openkeyW(parent, path));
}

// The string value name of key as reg_getstringW gives it; null when it cannot be read.
inline UtilText ReadUtilString(HKEY key, const WCHAR* name) {
    WCHAR* text = nullptr;
    if (!reg_getstringW(key, name, &text, 0)) {
        reg_free(text);
        return UtilText();
    }
    return UtilText(text);
}

}  // namespace kv
