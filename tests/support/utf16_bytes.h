// Texts as the bytes a registry value or a UTF-16 file holds them: UTF-16LE, whatever the
// machine's byte order.
#pragma once

#include <string>

namespace kvtest {

// The UTF-16LE bytes of units, no terminator added.
inline std::string Utf16LeBytes(const std::u16string& units) {
    std::string bytes;
    bytes.reserve(units.size() * 2);
    for (char16_t c : units) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// The bytes of a text as a REG_SZ stores them: UTF-16LE with the terminating zero.
inline std::string SzBytes(const std::u16string& text) {
    return Utf16LeBytes(text) + std::string(2, '\0');
}

}  // namespace kvtest
