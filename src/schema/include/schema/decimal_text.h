// Reading a signed decimal number from the front of a text the way the C library's number
// readers do (wide or narrow): leading white space, an optional sign, then decimal digits up to
// the first other character. Used for the numbers of imported element texts and attributes.
#pragma once

#include <cstdint>

namespace kv {

// Reads one number at p and moves p past it. False, with p unchanged, when no digit follows the
// white space and sign (as a scanf %d conversion fails). A magnitude beyond the 32-bit range
// saturates at INT32_MAX or INT32_MIN.
template <typename Char>
bool ReadDecimal(const Char*& p, int32_t& value) {
    const Char* q = p;
    while (*q == Char(' ') || (*q >= Char('\t') && *q <= Char('\r')))
        ++q;
    bool negative = false;
    if (*q == Char('+') || *q == Char('-')) {
        negative = *q == Char('-');
        ++q;
    }
    if (!(*q >= Char('0') && *q <= Char('9')))
        return false;
    int64_t magnitude = 0;
    for (; *q >= Char('0') && *q <= Char('9'); ++q) {
        if (magnitude <= int64_t(INT32_MAX) + 1)
            magnitude = magnitude * 10 + (*q - Char('0'));
    }
    if (negative)
        value = magnitude > int64_t(INT32_MAX) + 1 ? INT32_MIN : static_cast<int32_t>(-magnitude);
    else
        value = magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
    p = q;
    return true;
}

// The number at the front of text as _wtoi and atoi read it: 0 when there is none.
template <typename Char>
int32_t ReadLeadingDecimal(const Char* text) {
    int32_t value = 0;
    return ReadDecimal(text, value) ? value : 0;
}

}  // namespace kv
