// Copying a text into a caller's fixed-size buffer of wide characters.
#pragma once

#include <cstddef>
#include <string>

#include "platform/win32.h"

namespace utilsdll {

// Copies at most capacity characters of text and a terminating zero (buffer holds capacity + 1).
inline void CopyCut(const std::u16string& text, WCHAR* buffer, size_t capacity) {
    size_t n = text.size() < capacity ? text.size() : capacity;
    for (size_t i = 0; i < n; ++i)
        buffer[i] = text[i];
    buffer[n] = 0;
}

}  // namespace utilsdll
