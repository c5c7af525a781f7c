// Hexadecimal digits, both ways, for every reader and writer of hexadecimal text (the utility
// library's, the configuration files', the tool's .reg files).
#pragma once

namespace platform {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit, in either letter case; -1 for a character that is none.
constexpr int HexDigitValue(unsigned c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

}  // namespace platform
