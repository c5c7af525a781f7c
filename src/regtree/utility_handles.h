// Owners for what the utility library hands out while the export reads the registry: key
// handles (closed with reg_closekeyW) and texts (released with reg_free).
#pragma once

#include <memory>
#include <type_traits>

#include "platform/win32.h"
#include "utilsdll.h"

namespace kv {

struct UtilKeyCloser {
    void operator()(HKEY key) const { reg_closekeyW(key); }
};
using UtilKey = std::unique_ptr<std::remove_pointer_t<HKEY>, UtilKeyCloser>;

struct UtilBufferRelease {
    void operator()(void* buffer) const { reg_free(buffer); }
};
using UtilText = std::unique_ptr<WCHAR, UtilBufferRelease>;

// reg_openkeyW below HKEY_LOCAL_MACHINE, or below parent.
inline UtilKey OpenUtilKey(const WCHAR* path, HKEY parent = HKEY_LOCAL_MACHINE) {
    return UtilKey(reg_openkeyW(parent, path));
}

// The string value name of key as reg_getstringW gives it; null when it cannot be read.
inline UtilText ReadUtilString(HKEY key, const WCHAR* name) {
    WCHAR* text = nullptr;
    if (!reg_getstringW(key, name, &text, 0)) {
        reg_free(text);
        return nullptr;
    }
    return UtilText(text);
}

}  // namespace kv
