// Registry keys of the utility library's own work: owned (platform/unique_handle.h), and opened.
#pragma once

#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace utilsdll {

using UniqueKey = platform::UniqueRegKey;

// Opens path below root with the given rights; an empty handle when that cannot be done.
UniqueKey OpenKey(HKEY root, const WCHAR* path, REGSAM rights);

}  // namespace utilsdll
