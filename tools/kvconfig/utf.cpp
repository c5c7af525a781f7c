/*
 * Converts between UTF-16 strings and UTF-8 or UTF-16LE bytes. Decoding UTF-8 is strict and stops
 * at the first bad sequence, while encoding to UTF-8 does not fail and replaces what it cannot
 * express. The UTF-16LE pair moves code units as they are, without looking at surrogates.
 */
#include "utf.h"

namespace kvtool {

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Above 0xFFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D
// give D83D and lower ten bits 0x200 give DE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The lead byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHigh(char16_t c) {
    return c >= 0xD800 && c < 0xDC00;
}
bool IsLow(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

}  // namespace

std::optional<std::u16string> DecodeUtf8(const std::string& utf8) {
    std::u16string out;
    if (!DecodeUtf8Into(utf8.data(), utf8.size(), out))
        return std::nullopt;
    return out;
}

// Appends to out, which after a failure keeps the characters decoded so far. error_offset then
// gets the offset of the bad sequence's first byte, even if a later byte is at fault; on success
// it is not written.
bool DecodeUtf8Into(const char* utf8, size_t size, std::u16string& out, size_t* error_offset) {
    // Enough for any input, since no sequence yields more UTF-16 units than it has bytes.
    out.reserve(out.size() + size);
    size_t i = 0;
    auto fail = [&]() {
        if (error_offset != nullptr)
            *error_offset = i;
        return false;
    };
    while (i < size) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        size_t len;
        char32_t cp;
        // The smallest code point that needs this length. It rules out overlong forms: C0 80
        // decodes to 0, below 0x80.
        char32_t min;
        if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            // A continuation byte without a lead, or a byte from F8 up.
            return fail();
        }
        if (i + len > size)
            return fail();
        for (size_t k = 1; k < len; ++k) {
            unsigned char d = static_cast<unsigned char>(utf8[i + k]);
            if (!IsContinuation(d))
                return fail();
            cp = (cp << 6) | (d & 0x3F);
        }
        // Lead bytes F5 to F7 pass the mask above and are refused here, as their values exceed
        // 0x10FFFF. Encoded surrogates are refused too.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))
            return fail();
        AppendCodePoint(out, cp);
        i += len;
    }
    return true;
}

std::string EncodeUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (IsHigh(c) && i + 1 < text.size() && IsLow(text[i + 1])) {
            // The reverse of AppendCodePoint: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            // An unpaired surrogate becomes U+FFFD, so such text does not survive a round trip;
            // IsWellFormedUtf16 detects it beforehand.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, c);
        }
    }
    return out;
}

bool IsWellFormedUtf16(const std::u16string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHigh(text[i]) && i + 1 < text.size() && IsLow(text[i + 1]))
            ++i;
        else if (IsHigh(text[i]) || IsLow(text[i]))
            return false;
    }
    return true;
}

std::string EncodeUtf16Le(const std::u16string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

// An odd byte count gives nullopt. A byte-order mark stays in the result as U+FEFF, and unpaired
// surrogates pass through.
std::optional<std::u16string> DecodeUtf16Le(const std::string& bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return out;
}

}  // namespace kvtool
