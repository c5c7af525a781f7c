// UTF-16 <-> UTF-8 for file names, environment values and log lines.
#pragma once

#include <string>

#include "platform/win32.h"

namespace utilsdll {

// Characters before the terminating zero; 0 for null.
size_t WideLength(const WCHAR* text);

// Invalid sequences become U+FFFD.
std::string ToUtf8(const WCHAR* text, size_t length);
inline std::string ToUtf8(const std::u16string& text) {
    return ToUtf8(text.data(), text.size());
}
std::u16string FromUtf8(const std::string& text);

}  // namespace utilsdll
