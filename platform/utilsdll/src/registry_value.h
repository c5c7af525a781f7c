// Reading one registry value whole into a buffer from the C heap.
#pragma once

#include "heap_buffer.h"
#include "platform/win32.h"

namespace utilsdll {

struct RawValue {
    DWORD type = REG_NONE;
    DWORD bytes = 0;
    // bytes of data followed by at least two zero characters (not counted), so that text and
    // string lists read from it always end, whatever was stored.
    HeapPtr<BYTE> data;
};

// False when the value does not exist or cannot be read.
bool ReadRawValue(HKEY key, const WCHAR* name, RawValue& value);

// Characters of the text stored in a string value: up to its first zero or the end of data.
size_t TextLength(const RawValue& value);

}  // namespace utilsdll
