// Wide printf on char16_t with Microsoft's directive meanings. One formatter walks the format
// once and sends every output character to a sink that stores what fits and counts everything,
// so that the measuring and the writing entry points share all of the parsing.
#include "wformat/wformat.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace wformat {
namespace {

// Stores the first capacity characters and counts all of them.
class Sink {
public:
    Sink(char16_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    // m_length grows even when nothing is stored, so it may pass m_capacity; it is the length of
    // the full output, not of the stored part.
    void Put(char16_t c) {
        if (m_length < m_capacity)
            m_buffer[m_length] = c;
        ++m_length;
    }
    // Stores only what fits but counts n at once, so a huge width costs no long loop. With
    // capacity 5, length 3 and n 10, two characters are stored and the length becomes 13.
    void Repeat(char16_t c, size_t n) {
        size_t room = m_length < m_capacity ? m_capacity - m_length : 0;
        size_t stored = n < room ? n : room;
        for (size_t i = 0; i < stored; ++i)
            m_buffer[m_length + i] = c;
        m_length += n;
    }
    void PutAscii(const char* text, size_t n) {
        // The cast to unsigned char keeps a negative char from being sign-extended into a wrong
        // UTF-16 unit.
        for (size_t i = 0; i < n; ++i)
            Put(static_cast<unsigned char>(text[i]));
    }
    size_t Length() const { return m_length; }

private:
    char16_t* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
};

// The length modifier as ReadSize found it. The Fetch functions turn it into the argument type to
// read, while for characters and strings it helps choose between wide and narrow.
enum class Size {
    Default,
    Char,
    Short,
    Long32,
    LongLong,
    SizeT,
    PtrDiff,
    IntMax,
    LongDouble,
    Wide
};

// One parsed directive. A negative width given as * is stored as left plus a positive width, and
// hasPrecision keeps an explicit precision of 0 apart from none at all.
struct Directive {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    bool zero = false;
    size_t width = 0;
    bool hasPrecision = false;
    size_t precision = 0;
    Size size = Size::Default;
    char16_t type = 0;
};

constexpr char16_t kNull[] = u"(null)";
// Widths and precisions stay within int because FormatFloat hands them to snprintf as int
// arguments.
constexpr size_t kMaxField = INT_MAX;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// Reads a decimal field; false when it does not fit an int.
bool ReadNumber(const char16_t*& p, size_t& value) {
    // Without any digit the value is 0 and p stays put, which is how a missing width is read and
    // how "%.f" gets precision 0.
    value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + static_cast<size_t>(*p - u'0');
        if (value > kMaxField)
            return false;
        ++p;
    }
    return true;
}

// Reads the length modifier. Microsoft meanings: l is 32 bits (LONG, DWORD), I alone is pointer
// sized, I32 and I64 name their width, w marks a wide character or string.
void ReadSize(const char16_t*& p, Size& size) {
    switch (*p) {
        case u'h':
            ++p;
            if (*p == u'h') {
                ++p;
                size = Size::Char;
            } else {
                size = Size::Short;
            }
            return;
        case u'l':
            ++p;
            if (*p == u'l') {
                ++p;
                size = Size::LongLong;
            } else {
                size = Size::Long32;
            }
            return;
        case u'L':
            ++p;
            size = Size::LongDouble;
            return;
        case u'w':
            ++p;
            size = Size::Wide;
            return;
        case u'z':
            ++p;
            size = Size::SizeT;
            return;
        case u't':
            ++p;
            size = Size::PtrDiff;
            return;
        case u'j':
            ++p;
            size = Size::IntMax;
            return;
        case u'q':
            ++p;
            size = Size::LongLong;
            return;
        case u'I':
            ++p;
            // The second character is looked at only when the first matches, so a format ending in
            // "%I" is not read past its terminator. "%I64d" gives LongLong, "%Id" gives SizeT.
            if (p[0] == u'6' && p[1] == u'4') {
                p += 2;
                size = Size::LongLong;
            } else if (p[0] == u'3' && p[1] == u'2') {
                p += 2;
                size = Size::Long32;
            } else {
                size = Size::SizeT;
            }
            return;
        // No modifier: size keeps its Default and p stays on the type character.
        default:
            return;
    }
}

// Pads a field of length n to the directive's width on the side its flags choose.
void PadBefore(Sink& out, const Directive& d, size_t n) {
    // Pads with spaces only. The 0 flag is handled in FormatInteger and by the C library for
    // floating point, so it has no effect on strings and characters.
    if (!d.left && d.width > n)
        out.Repeat(u' ', d.width - n);
}
void PadAfter(Sink& out, const Directive& d, size_t n) {
    if (d.left && d.width > n)
        out.Repeat(u' ', d.width - n);
}

// Decodes one UTF-8 sequence at text[0..]; stops at the terminator. Returns the number of bytes
// used (0 at the terminator) and the code point; an invalid sequence uses one byte and gives
// U+FFFD.
size_t DecodeUtf8(const unsigned char* text, char32_t& cp) {
    unsigned char b = text[0];
    if (b == 0)
        return 0;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t extra;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values
    // beyond U+10FFFF, so they fall through to U+FFFD.
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
        min = 0x10000;
    } else {
        cp = 0xFFFD;
        return 1;
    }
    for (size_t i = 1; i <= extra; ++i) {
        // A terminator inside a sequence fails this test too, so the loop never reads beyond the
        // end of the string.
        if ((text[i] & 0xC0) != 0x80) {
            cp = 0xFFFD;
            return 1;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (text[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 would give 0, below min 0x800), values beyond Unicode and
    // encoded surrogates. Only one byte is used up, so decoding resumes at the next byte.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        cp = 0xFFFD;
        return 1;
    }
    return extra + 1;
}

// Must agree with PutCodePoint: padding and precision are worked out from this count before
// anything is written.
size_t Utf16Units(char32_t cp) {
    return cp >= 0x10000 ? 2 : 1;
}

void PutCodePoint(Sink& out, char32_t cp) {
    // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.Put(static_cast<char16_t>(cp));
    }
}

// The number of UTF-16 units a narrow (UTF-8) string gives, at most limit; a character that
// would cross the limit is left out whole.
size_t NarrowUnits(const char* text, size_t limit) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t units = 0;
    char32_t cp;
    while (size_t used = DecodeUtf8(p, cp)) {
        if (units + Utf16Units(cp) > limit)
            break;
        units += Utf16Units(cp);
        p += used;
    }
    return units;
}

// units must come from NarrowUnits for the same text. The loop then ends exactly on a character
// boundary and before the terminator, where DecodeUtf8 would leave cp unset and use no bytes.
void PutNarrow(Sink& out, const char* text, size_t units) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t done = 0;
    char32_t cp;
    while (done < units) {
        size_t used = DecodeUtf8(p, cp);
        PutCodePoint(out, cp);
        done += Utf16Units(cp);
        p += used;
    }
}

void FormatWideString(Sink& out, const Directive& d, const char16_t* text) {
    if (text == nullptr)
        text = kNull;
    size_t limit = d.hasPrecision ? d.precision : SIZE_MAX;
    size_t n = 0;
    // The limit is tested before the character is read, so with a precision the text needs no
    // terminator within that many characters.
    while (n < limit && text[n] != 0)
        ++n;
    PadBefore(out, d, n);
    for (size_t i = 0; i < n; ++i)
        out.Put(text[i]);
    PadAfter(out, d, n);
}

void FormatNarrowString(Sink& out, const Directive& d, const char* text) {
    if (text == nullptr) {
        // Width and precision apply to the replacement text as well: "%.3S" with a null pointer
        // prints "(nu".
        FormatWideString(out, d, kNull);
        return;
    }
    size_t n = NarrowUnits(text, d.hasPrecision ? d.precision : SIZE_MAX);
    PadBefore(out, d, n);
    PutNarrow(out, text, n);
    PadAfter(out, d, n);
}

// A zero character is written and counted like any other, so the output may hold a zero before its
// end.
void FormatChar(Sink& out, const Directive& d, char32_t c) {
    size_t n = Utf16Units(c);
    PadBefore(out, d, n);
    PutCodePoint(out, c);
    PadAfter(out, d, n);
}

// Integer fields: [sign or prefix][zeros][digits], padded to the width.
void FormatInteger(Sink& out, const Directive& d, uint64_t magnitude, bool negative) {
    // A 64-bit value has at most 22 digits, in octal. They are stored lowest first and written out
    // backwards.
    char digits[24];
    size_t count = 0;
    unsigned base = (d.type == u'o')                                       ? 8
                    : (d.type == u'x' || d.type == u'X' || d.type == u'p') ? 16
                                                                           : 10;
    const char* set = (d.type == u'x') ? "0123456789abcdef" : "0123456789ABCDEF";
    // Zero yields no digits here. The default precision of 1 then supplies the single "0", while
    // "%.0d" of zero prints no digit.
    for (uint64_t v = magnitude; v != 0; v /= base)
        digits[count++] = set[v % base];

    size_t precision = d.hasPrecision ? d.precision : 1;
    if (d.type == u'p')
        precision = 2 * sizeof(void*);
    size_t zeros = precision > count ? precision - count : 0;
    // The # flag makes an octal number start with 0 unless the precision already did: 8 prints as
    // "010", and zero stays a single "0".
    if (d.type == u'o' && d.alternate && zeros == 0 && (count == 0 || digits[count - 1] != '0'))
        zeros = 1;

    char prefix[2];
    size_t prefixLength = 0;
    // Only signed directives take a sign; plus wins over space. Zero gets no 0x prefix even with
    // #.
    if (d.type == u'd' || d.type == u'i') {
        if (negative)
            prefix[prefixLength++] = '-';
        else if (d.plus)
            prefix[prefixLength++] = '+';
        else if (d.space)
            prefix[prefixLength++] = ' ';
    } else if ((d.type == u'x' || d.type == u'X') && d.alternate && magnitude != 0) {
        prefix[prefixLength++] = '0';
        prefix[prefixLength++] = static_cast<char>(d.type);
    }

    size_t length = prefixLength + zeros + count;
    // Zero padding goes between prefix and digits, so it is added to zeros and not left to
    // PadBefore: "%+06d" of 42 has length 3, gains three zeros and prints "+00042". A precision or
    // the left flag turns it off.
    if (d.zero && !d.left && !d.hasPrecision && d.type != u'p' && d.width > length) {
        zeros += d.width - length;
        length = d.width;
    }
    PadBefore(out, d, length);
    out.PutAscii(prefix, prefixLength);
    out.Repeat(u'0', zeros);
    while (count > 0)
        out.Put(static_cast<unsigned char>(digits[--count]));
    PadAfter(out, d, length);
}

// Takes a pointer to the va_list so that the caller's list moves on with each argument read.
// False, with nothing read, for the modifiers L and w, which make the format invalid here.
bool FetchSigned(const Directive& d, va_list* ap, int64_t& value) {
    switch (d.size) {
        case Size::Default:
            value = va_arg(*ap, int);
            return true;
        case Size::Char:
            // Variable arguments narrower than int arrive promoted to int, so they are read as int
            // and cut afterwards: 300 under %hhd prints 44.
            value = static_cast<signed char>(va_arg(*ap, int));
            return true;
        case Size::Short:
            value = static_cast<short>(va_arg(*ap, int));
            return true;
        case Size::Long32:
            // Reads 32 bits even where the C type long has 64, so the argument passed for %ld must
            // be 32 bits wide on every OS.
            value = static_cast<int32_t>(va_arg(*ap, int));
            return true;
        case Size::LongLong:
            value = va_arg(*ap, long long);
            return true;
        case Size::SizeT:
        case Size::PtrDiff:
            value = va_arg(*ap, ptrdiff_t);
            return true;
        case Size::IntMax:
            value = va_arg(*ap, intmax_t);
            return true;
        default:
            return false;
    }
}

// Unsigned twin of FetchSigned with the same sizes. The narrowing casts keep a promoted negative
// from filling the high bits: -1 under %hhu prints 255.
bool FetchUnsigned(const Directive& d, va_list* ap, uint64_t& value) {
    switch (d.size) {
        case Size::Default:
            value = va_arg(*ap, unsigned);
            return true;
        case Size::Char:
            value = static_cast<unsigned char>(va_arg(*ap, unsigned));
            return true;
        case Size::Short:
            value = static_cast<unsigned short>(va_arg(*ap, unsigned));
            return true;
        case Size::Long32:
            value = static_cast<uint32_t>(va_arg(*ap, unsigned));
            return true;
        case Size::LongLong:
            value = va_arg(*ap, unsigned long long);
            return true;
        case Size::SizeT:
        case Size::PtrDiff:
            value = va_arg(*ap, size_t);
            return true;
        case Size::IntMax:
            value = va_arg(*ap, uintmax_t);
            return true;
        default:
            return false;
    }
}

// Floating point goes through the C library with the same flags, width and precision; its
// output is ASCII.
bool FormatFloat(Sink& out, const Directive& d, va_list* ap) {
    std::string cFormat = "%";
    if (d.left)
        cFormat += '-';
    if (d.plus)
        cFormat += '+';
    if (d.space)
        cFormat += ' ';
    if (d.alternate)
        cFormat += '#';
    if (d.zero)
        cFormat += '0';
    // Width and precision are passed as arguments, not written into the format: "%-8.2f" becomes
    // "%-*.*f" with 8 and 2.
    cFormat += "*.*";
    if (d.size == Size::LongDouble)
        cFormat += 'L';
    cFormat += static_cast<char>(d.type);
    int width = static_cast<int>(d.width);
    // The C library treats a negative precision as none given and uses its default.
    int precision = d.hasPrecision ? static_cast<int>(d.precision) : -1;

    // The argument is fetched once into a local because print runs twice, and a second va_arg
    // would take the next argument. Modifiers other than L are ignored, so %lf reads a double.
    long double ld = 0;
    double dv = 0;
    if (d.size == Size::LongDouble)
        ld = va_arg(*ap, long double);
    else
        dv = va_arg(*ap, double);
    auto print = [&](char* buffer, size_t size) {
        return d.size == Size::LongDouble
                   ? std::snprintf(buffer, size, cFormat.c_str(), width, precision, ld)
                   : std::snprintf(buffer, size, cFormat.c_str(), width, precision, dv);
    };
    // The first call only measures. The text is then sized with one extra place for the
    // terminator, which is not sent to the sink.
    int n = print(nullptr, 0);
    if (n < 0)
        return false;
    std::string text(static_cast<size_t>(n) + 1, '\0');
    print(&text[0], text.size());
    out.PutAscii(text.data(), static_cast<size_t>(n));
    return true;
}

// One directive after its '%'. False for an invalid directive.
bool FormatDirective(Sink& out, const char16_t*& p, va_list* ap) {
    Directive d;
    // Flags may come in any order and repeat. A leading 0 is taken here as a flag, so "%08d"
    // leaves 8 for the width.
    for (;; ++p) {
        if (*p == u'-')
            d.left = true;
        else if (*p == u'+')
            d.plus = true;
        else if (*p == u' ')
            d.space = true;
        else if (*p == u'#')
            d.alternate = true;
        else if (*p == u'0')
            d.zero = true;
        else
            break;
    }
    if (*p == u'*') {
        ++p;
        // Arguments are taken in the order width, precision, value; reading them in another order
        // would mix them up.
        int w = va_arg(*ap, int);
        if (w < 0) {
            d.left = true;
            // INT_MIN has no positive counterpart in int, so it is replaced by the largest width
            // instead of being negated.
            d.width = w == INT_MIN ? kMaxField : static_cast<size_t>(-w);
        } else {
            d.width = static_cast<size_t>(w);
        }
    } else if (!ReadNumber(p, d.width)) {
        return false;
    }
    if (*p == u'.') {
        ++p;
        d.hasPrecision = true;
        if (*p == u'*') {
            ++p;
            int prec = va_arg(*ap, int);
            // A negative precision given as * counts as no precision, unlike 0, which is a real
            // limit.
            if (prec < 0)
                d.hasPrecision = false;
            else
                d.precision = static_cast<size_t>(prec);
        } else if (!ReadNumber(p, d.precision)) {
            return false;
        }
    }
    ReadSize(p, d.size);
    d.type = *p;
    // The format ended inside the directive. p is left on the terminator, so it is not stepped
    // over.
    if (d.type == 0)
        return false;
    ++p;

    switch (d.type) {
        // Flags, width and precision before the second % are accepted but have no effect: "%5%"
        // prints one character.
        case u'%':
            out.Put(u'%');
            return true;
        case u'd':
        case u'i': {
            int64_t v;
            if (!FetchSigned(d, ap, v))
                return false;
            // The negation is done in unsigned arithmetic because the most negative int64_t has no
            // positive counterpart; it gives 2^63 correctly.
            uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            FormatInteger(out, d, magnitude, v < 0);
            return true;
        }
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            uint64_t v;
            if (!FetchUnsigned(d, ap, v))
                return false;
            FormatInteger(out, d, v, false);
            return true;
        }
        case u'p':
            FormatInteger(out, d, reinterpret_cast<uintptr_t>(va_arg(*ap, void*)), false);
            return true;
        case u'c':
        case u'C': {
            int c = va_arg(*ap, int);
            // h always means narrow. A capital C is narrow unless l or w overrides it, and a small
            // c is wide without h: %hc is narrow, %lC is wide.
            bool narrow = d.size == Size::Short ||
                          (d.type == u'C' && d.size != Size::Long32 && d.size != Size::Wide);
            if (narrow) {
                unsigned char b = static_cast<unsigned char>(c);
                // A lone byte from 0x80 up is not a complete UTF-8 character, so it prints as
                // U+FFFD.
                FormatChar(out, d, b < 0x80 ? b : 0xFFFD);
            } else {
                // Cut to one UTF-16 unit, so a surrogate half passes through unchanged and a pair
                // needs two directives.
                FormatChar(out, d, static_cast<char16_t>(c));
            }
            return true;
        }
        case u's':
        case u'S': {
            // The choice follows the same rule as for characters, and it must match the pointer
            // type passed, since the text is read through it.
            bool narrow = d.size == Size::Short ||
                          (d.type == u'S' && d.size != Size::Long32 && d.size != Size::Wide);
            if (narrow)
                FormatNarrowString(out, d, va_arg(*ap, const char*));
            else
                FormatWideString(out, d, va_arg(*ap, const char16_t*));
            return true;
        }
        case u'e':
        case u'E':
        case u'f':
        case u'F':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            return FormatFloat(out, d, ap);
        default:
            // Includes %n, which writes through a pointer and is refused as Microsoft's
            // library refuses it by default.
            return false;
    }
}

// Formats into out; false for an invalid format.
bool Format(Sink& out, const char16_t* format, va_list args) {
    if (format == nullptr)
        return false;
    va_list ap;
    // va_list may be an array type, which as a parameter turns into a pointer, so the address of
    // args would have the wrong type. The local copy can be passed by address, and the caller's
    // list is not advanced.
    va_copy(ap, args);
    bool ok = true;
    // Stops at the first invalid directive; what was written before it stays in the sink.
    for (const char16_t* p = format; *p != 0 && ok;) {
        if (*p != u'%') {
            out.Put(*p++);
            continue;
        }
        ++p;
        ok = FormatDirective(out, p, &ap);
    }
    va_end(ap);
    return ok;
}

}  // namespace

int Vswprintf(char16_t* buffer, size_t count, const char16_t* format, va_list args) {
    // With a null buffer the count becomes 0, and the length check below then returns -1 for any
    // output; Vscwprintf is the one that measures.
    if (buffer == nullptr)
        count = 0;
    // One place is kept back for the terminator. With count 6, "hello" fits and returns 5, while
    // "hello!" leaves "hello" in the buffer and returns -1.
    size_t capacity = count > 0 ? count - 1 : 0;
    Sink out(buffer, capacity);
    bool ok = Format(out, format, args);
    // Terminates at the end of the text or of the room, whichever comes first, and does so for an
    // invalid format too.
    if (count > 0)
        buffer[out.Length() < capacity ? out.Length() : capacity] = 0;
    if (!ok || out.Length() >= count || out.Length() > static_cast<size_t>(INT_MAX))
        return -1;
    return static_cast<int>(out.Length());
}

int Vscwprintf(const char16_t* format, va_list args) {
    // With capacity 0 the sink counts without ever touching its null buffer. A length beyond
    // INT_MAX cannot be returned as an int and gives -1.
    Sink out(nullptr, 0);
    if (!Format(out, format, args) || out.Length() > static_cast<size_t>(INT_MAX))
        return -1;
    return static_cast<int>(out.Length());
}

}  // namespace wformat
