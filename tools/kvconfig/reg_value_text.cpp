/*
 * Converts registry values between their stored bytes and the text of the reg commands, in both
 * directions. Type names and type numbers come from one table that both directions share. Towards
 * the registry, the data text is checked and encoded as its type demands, and an error sentence is
 * given if it does not fit. Towards the user, the data is decoded leniently: short or unterminated
 * data still prints, and types without a form of their own print as hexadecimal digits.
 */
#include "reg_value_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/hex_digit.h"
#include "utf.h"

namespace kvtool {

namespace {

// One row per type name; reg add takes the rows marked so (REG_DWORD_LITTLE_ENDIAN is another
// name of REG_DWORD, so reg query never prints it).
struct TypeRow {
    const char* name;
    DWORD type;
    bool reg_add_takes;
};

// TypeName takes the first row with a matching number, so REG_DWORD must stay ahead of its second
// name. The names must be in upper case for SameNoCase.
const TypeRow kTypes[] = {
    {"REG_NONE", REG_NONE, true},
    {"REG_SZ", REG_SZ, true},
    {"REG_EXPAND_SZ", REG_EXPAND_SZ, true},
    {"REG_BINARY", REG_BINARY, true},
    {"REG_DWORD", REG_DWORD, true},
    {"REG_DWORD_LITTLE_ENDIAN", REG_DWORD, true},
    {"REG_DWORD_BIG_ENDIAN", REG_DWORD_BIG_ENDIAN, true},
    {"REG_LINK", 6, false},
    {"REG_MULTI_SZ", REG_MULTI_SZ, true},
    {"REG_RESOURCE_LIST", 8, false},
    {"REG_FULL_RESOURCE_DESCRIPTOR", 9, false},
    {"REG_RESOURCE_REQUIREMENTS_LIST", 10, false},
    {"REG_QWORD", REG_QWORD, true},
};

// Folds only the first text, so b must already be in upper case. Both must end together, so a name
// that is a mere prefix does not match.
bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != b[i])
            return false;
    return i == a.size() && b[i] == '\0';
}

// A number as reg add reads it: blanks before it, then decimal digits, or 0x and hexadecimal
// digits; nothing after; at most max.
std::optional<uint64_t> ParseNumber(const std::string& text, uint64_t max) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    unsigned base = 10;
    if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Refuses an empty text, blanks alone and a bare 0x, which would otherwise all be read as 0.
    if (i == text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        int digit =
            platform::HexDigitValue(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
        // HexDigitValue also accepts a to f, so this comparison is what keeps them out of decimal
        // numbers.
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return std::nullopt;
        // Tests before multiplying, so that value cannot wrap around. With max 4294967295 and
        // value 429496729, a next digit 5 passes, since 4294967290 / 10 = 429496729, but 6 does
        // not, since 4294967289 / 10 = 429496728.
        if (value > (max - static_cast<unsigned>(digit)) / base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
    }
    return value;
}

// Writes each unit with its low byte first, whatever the byte order of the machine; a surrogate
// pair is simply two units in a row.
void AppendUtf16Le(std::string& bytes, const std::u16string& text) {
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
}

void AppendTerminator(std::string& bytes) {
    bytes.append(2, '\0');
}

// Builds a list in which each string ends in a zero unit and one more zero unit ends the list.
// With the default separator, a\0b becomes a, 0, b, 0, 0.
bool MultiStringBytes(const std::u16string& text, const std::string* separator, std::string& bytes,
                      std::string& error) {
    // Two characters, a backslash and the digit 0, not a zero unit.
    std::u16string sep = u"\\0";
    if (separator != nullptr) {
        std::optional<std::u16string> wide = DecodeUtf8(*separator);
        // Counts UTF-16 units, so a character outside the basic plane, which takes two, is refused
        // as well.
        if (!wide || wide->size() != 1) {
            error = "the separator of /s must be one character";
            return false;
        }
        sep = *wide;
    }
    if (text.empty()) {
        AppendTerminator(bytes);
        return true;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::u16string::npos)
            end = text.size();
        // An empty string inside the list would read as the list's end and hide what follows. In
        // a\0\0b the second search starts at 3 and finds a separator right there, so the data is
        // refused.
        if (end == start) {
            error = "the data of a REG_MULTI_SZ has an empty string in it";
            return false;
        }
        AppendUtf16Le(bytes, text.substr(start, end - start));
        AppendTerminator(bytes);
        // Steps over the separator, so one at the very end of the text is accepted and adds no
        // string.
        start = end == text.size() ? end : end + sep.size();
    }
    AppendTerminator(bytes);
    return true;
}

bool BinaryBytes(const std::string& text, std::string& bytes, std::string& error) {
    size_t i = 0;
    // While high is negative the next digit is a high one. Starting at 0 for an odd count makes
    // abc the bytes 0A BC.
    int high = text.size() % 2 != 0 ? 0 : -1;  // an odd count starts with a zero digit
    for (; i < text.size(); ++i) {
        int digit =
            platform::HexDigitValue(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
        if (digit < 0) {
            error = "the data of a REG_BINARY must be hexadecimal digits: " + text;
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<char>(high << 4 | digit));
            high = -1;
        }
    }
    return true;
}

// Puts the unit together from bytes, so data needs no alignment. The caller must keep index below
// size / 2.
char16_t Unit(const BYTE* data, size_t index) {
    return static_cast<char16_t>(data[2 * index] | (data[2 * index + 1] << 8));
}

// Bytes missing from data shorter than width count as zero, and bytes beyond width are ignored.
uint64_t LittleEndian(const BYTE* data, size_t size, size_t width) {
    uint64_t value = 0;
    for (size_t i = 0; i < width && i < size; ++i)
        value |= uint64_t{data[i]} << (8 * i);
    return value;
}

std::string HexNumber(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

std::string TypeName(DWORD type) {
    for (const TypeRow& row : kTypes)
        if (row.type == type)
            return row.name;
    char text[32];
    std::snprintf(text, sizeof text, "REG_UNKNOWN(0x%lx)", static_cast<unsigned long>(type));
    return text;
}

// Leaves type unchanged when the name is unknown or marks a type that reg add does not take.
bool TypeFromName(const std::string& name, DWORD& type) {
    for (const TypeRow& row : kTypes) {
        if (row.reg_add_takes && SameNoCase(name, row.name)) {
            type = row.type;
            return true;
        }
    }
    return false;
}

// The separator matters for REG_MULTI_SZ only, and null selects the default \0. After a failure
// bytes may hold a part of the data and must not be used.
bool DataFromText(DWORD type, const std::string& data, const std::string* separator,
                  std::string& bytes, std::string& error) {
    bytes.clear();
    std::optional<std::u16string> text = DecodeUtf8(data);
    if (!text) {
        error = "the data of /d is not UTF-8 text";
        return false;
    }
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
        case REG_NONE:
            AppendUtf16Le(bytes, *text);
            AppendTerminator(bytes);
            return true;
        case REG_MULTI_SZ:
            return MultiStringBytes(*text, separator, bytes, error);
        case REG_BINARY:
            return BinaryBytes(data, bytes, error);
        case REG_DWORD:
        case REG_DWORD_BIG_ENDIAN:
        case REG_QWORD: {
            const size_t width = type == REG_QWORD ? 8 : 4;
            // The limit follows the width, so a number too large for the type is refused and not
            // cut off.
            std::optional<uint64_t> number =
                ParseNumber(data, width == 8 ? UINT64_MAX : uint64_t{UINT32_MAX});
            if (!number) {
                error = "the data of a " + TypeName(type) +
                        " must be a number in decimal or 0x hexadecimal of at most " +
                        std::to_string(width * 8) + " bits: " + data;
                return false;
            }
            for (size_t i = 0; i < width; ++i) {
                // Picks which byte of the number comes next. For 256 a REG_DWORD gives 00 01 00
                // 00, and REG_DWORD_BIG_ENDIAN gives 00 00 01 00.
                size_t shift = type == REG_DWORD_BIG_ENDIAN ? width - 1 - i : i;
                bytes.push_back(static_cast<char>((*number >> (8 * shift)) & 0xFF));
            }
            return true;
        }
        default:
            error = "reg add does not write values of type " + TypeName(type);
            return false;
    }
}

std::string DataText(DWORD type, const BYTE* data, size_t size) {
    // Rounds down, so an odd last byte is left out of the string types.
    const size_t units = size / 2;
    switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: {
            std::u16string text;
            // Ends at the first zero unit or at the end of the data, since stored strings need not
            // be terminated.
            for (size_t i = 0; i < units && Unit(data, i) != 0; ++i)
                text.push_back(Unit(data, i));
            return EncodeUtf8(text);
        }
        case REG_MULTI_SZ: {
            std::u16string text;
            size_t i = 0;
            // An empty string ends the list. The units a, 0, b, c, 0, 0 print as a\0bc, in the
            // form that reg add reads by default.
            while (i < units && Unit(data, i) != 0) {
                if (!text.empty())
                    text += u"\\0";
                for (; i < units && Unit(data, i) != 0; ++i)
                    text.push_back(Unit(data, i));
                ++i;  // past the string's terminating zero
            }
            return EncodeUtf8(text);
        }
        case REG_DWORD:
            return HexNumber(LittleEndian(data, size, 4));
        case REG_DWORD_BIG_ENDIAN: {
            uint64_t value = 0;
            // The first byte is the highest one. Missing bytes are filled in as zeros at the low
            // end, so the two bytes 01 02 print as 0x1020000.
            for (size_t i = 0; i < 4; ++i)
                value = value << 8 | (i < size ? data[i] : 0);
            return HexNumber(value);
        }
        case REG_QWORD:
            return HexNumber(LittleEndian(data, size, 8));
        // Covers REG_BINARY, REG_NONE and types without a case above: two digits per byte with
        // nothing between them, and an empty text for empty data.
        default: {
            std::string text;
            for (size_t i = 0; i < size; ++i) {
                text.push_back(platform::kUpperHexDigits[data[i] >> 4]);
                text.push_back(platform::kUpperHexDigits[data[i] & 0xF]);
            }
            return text;
        }
    }
}

}  // namespace kvtool
