// Hexadecimal text to bytes and back.
#include "platform/hex_digit.h"
#include "utilsdll.h"

namespace {

using platform::HexDigitValue;
using platform::kUpperHexDigits;

}  // namespace

extern "C" {

// length characters of hex, read as pairs of digits (upper or lower case). Fails, writing
// nothing, on an odd length, on any character that is not a hexadecimal digit, and when the
// *out_len bytes of out cannot hold length / 2 bytes. On success *out_len is length / 2.
BOOL hex2bin(const WCHAR* hex, DWORD length, BYTE* out, DWORD* out_len) {
    if (out_len == nullptr || (hex == nullptr && length != 0) || length % 2 != 0)
        return FALSE;
    DWORD bytes = length / 2;
    if (*out_len < bytes || (out == nullptr && bytes != 0))
        return FALSE;
    for (DWORD i = 0; i < length; ++i)
        if (HexDigitValue(hex[i]) < 0)
            return FALSE;
    for (DWORD i = 0; i < bytes; ++i)
        out[i] = static_cast<BYTE>(HexDigitValue(hex[2 * i]) << 4 | HexDigitValue(hex[2 * i + 1]));
    *out_len = bytes;
    return TRUE;
}

// Two upper-case digits per byte and a terminating zero. Fails, writing nothing, when the
// *count characters of text cannot hold 2 * length + 1. On success *count is 2 * length.
BOOL bin2hexT(const BYTE* data, DWORD length, WCHAR* text, DWORD* count) {
    if (count == nullptr || text == nullptr || (data == nullptr && length != 0))
        return FALSE;
    if (length > (0xFFFFFFFFu - 1) / 2 || *count < 2 * length + 1)
        return FALSE;
    for (DWORD i = 0; i < length; ++i) {
        text[2 * i] = static_cast<WCHAR>(kUpperHexDigits[data[i] >> 4]);
        text[2 * i + 1] = static_cast<WCHAR>(kUpperHexDigits[data[i] & 0x0F]);
    }
    text[2 * length] = 0;
    *count = 2 * length;
    return TRUE;
}

}  // extern "C"
