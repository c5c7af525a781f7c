/*
 * Converts bytes to hexadecimal text and back, for narrow and wide strings. The public functions
 * only fix the string type; EncodeHexAs and DecodeHexAs do the work, the latter handing each two
 * characters to ReadPair. Decoding fails only on null outputs or a failed allocation.
 */
#include "schema/hex_text.h"

#include <type_traits>

#include "platform/hex_digit.h"

namespace kv {
namespace {

template <typename String>
String EncodeHexAs(const uint8_t* bytes, size_t count) {
    String text;
    if (bytes == nullptr)
        return text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(
            static_cast<typename String::value_type>(platform::kUpperHexDigits[bytes[i] >> 4]));
        text.push_back(
            static_cast<typename String::value_type>(platform::kUpperHexDigits[bytes[i] & 0x0F]));
    }
    return text;
}

bool IsCSpace(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// One pair read as strtol reads a base-16 number: white space, then a sign, then digits up to
// the first other character; no digits read as 0.
template <typename Char>
uint8_t ReadPair(const Char* pair) {
    size_t i = 0;
    // Going through the unsigned type keeps a negative char from sign-extending: 0xE9 stays 0xE9,
    // not 0xFFFFFFE9.
    auto at = [pair](size_t k) {
        return static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(pair[k]));
    };
    // Every step stops at two characters, since the next pair follows directly without a
    // terminator.
    while (i < 2 && IsCSpace(at(i)))
        ++i;
    bool negative = false;
    if (i < 2 && (at(i) == '+' || at(i) == '-')) {
        negative = at(i) == '-';
        ++i;
    }
    long value = 0;
    // "4G" gives 4 and "G4" gives 0.
    for (; i < 2 && platform::HexDigitValue(at(i)) >= 0; ++i)
        value = value * 16 + platform::HexDigitValue(at(i));
    // A sign leaves room for one digit, and a negative value wraps to a byte: "-1" gives 0xFF.
    return static_cast<uint8_t>(static_cast<unsigned long>(negative ? -value : value) & 0xFF);
}

template <typename String>
bool DecodeHexAs(const String& text, uint8_t** bytes, size_t* count) {
    if (bytes == nullptr || count == nullptr)
        return false;
    // Rounds down, so five characters give two bytes.
    size_t n = text.size() / 2;
    // Never a null block on success, also for no bytes.
    uint8_t* out = static_cast<uint8_t*>(std::calloc(n > 0 ? n : 1, 1));
    // The outputs are assigned only once the block is filled, so a failed call leaves them
    // unchanged.
    if (out == nullptr)
        return false;
    for (size_t i = 0; i < n; ++i)
        out[i] = ReadPair(text.data() + 2 * i);
    *bytes = out;
    *count = n;
    return true;
}

}  // namespace

std::string EncodeHex(const uint8_t* bytes, size_t count) {
    return EncodeHexAs<std::string>(bytes, count);
}

std::u16string EncodeHexWide(const uint8_t* bytes, size_t count) {
    return EncodeHexAs<std::u16string>(bytes, count);
}

bool DecodeHex(const std::string& text, uint8_t** bytes, size_t* count) {
    return DecodeHexAs(text, bytes, count);
}

bool DecodeHex(const std::u16string& text, uint8_t** bytes, size_t* count) {
    return DecodeHexAs(text, bytes, count);
}

}  // namespace kv
