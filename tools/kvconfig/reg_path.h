// Full registry paths as .reg files and the tool's arguments write them: a root name
// (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER or their short forms HKLM, HKCU), a backslash and the
// path below the root.
#pragma once

#include <string>

#include "platform/win32.h"

namespace kvtool {

struct RegPath {
    HKEY root = nullptr;
    std::u16string below;  // the path below the root, without a leading backslash; may be empty
};

enum class RootMatch {
    kSupported,    // HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER
    kUnsupported,  // another root of the registry (HKEY_CLASSES_ROOT, HKEY_USERS, ...)
    kNone,         // not a root name at all
};

// Splits a full path into its root and the rest.
RootMatch ParseRegPath(const std::u16string& full, RegPath& path);

// A KEY argument of the tool's commands (UTF-8): a full path under HKEY_LOCAL_MACHINE or
// HKEY_CURRENT_USER, or a path that names no root, which is below HKEY_LOCAL_MACHINE. Trailing
// backslashes are dropped. False, with a sentence in error, for text that is not UTF-8, another
// root, or a path with an empty key name in it (a leading or doubled backslash).
bool ParseKeyArgument(const std::string& utf8, RegPath& path, std::string& error);

// The long name of a supported root ("HKEY_LOCAL_MACHINE").
std::u16string RootName(HKEY root);

// The full path in the long form: root name, and a backslash and the rest when there is one.
std::u16string FullPath(const RegPath& path);

}  // namespace kvtool
