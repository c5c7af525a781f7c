// Wide printf: Microsoft directive meanings on char16_t, checked against the C library's narrow
// printf where the two agree, and the buffer rules of vswprintf.
#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "wformat/wformat.h"

namespace {

using kvtest::U16;
using kvtest::U8;

// Gives Vscwprintf the va_list it needs. The result is the length in UTF-16 units without the
// terminator, or a negative number for a format that is refused.
int Measure(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = wformat::Vscwprintf(format, args);
    va_end(args);
    return n;
}

// The count is in characters, not bytes, and includes the terminator: a count of 8 has room for 7
// characters. A negative result means a refused format or a text that did not fit.
int Print(char16_t* buffer, size_t count, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = wformat::Vswprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

// Formats with both entry points and checks that they agree on the length.
std::u16string F(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up its argument list, so the copy has to be taken before it; reading
    // the first list again for the print would be undefined.
    va_copy(again, args);
    int length = wformat::Vscwprintf(format, args);
    va_end(args);
    if (length < 0) {
        // The copy needs its own va_end on this early way out too, not just after the print.
        va_end(again);
        return u"<invalid>";
    }
    // One slot more than the measured length takes the terminator. The '#' filling makes a
    // terminator that was not written visible in the check below.
    std::vector<char16_t> buffer(static_cast<size_t>(length) + 1, u'#');
    int written = wformat::Vswprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    // These are EXPECT checks because the ASSERT forms return without a value, which a function
    // returning a string does not allow.
    EXPECT_EQ(written, length) << U8(format);
    EXPECT_EQ(buffer[static_cast<size_t>(length)], u'\0') << U8(format);
    return std::u16string(buffer.data(), static_cast<size_t>(length));
}

// The got text is formatted while the table is being built, so a length mismatch inside F is
// reported before the loop compares the first case.
struct Case {
    const char* what;
    std::u16string got;
    std::u16string want;
};

TEST(WideFormat, MicrosoftDirectives) {
    const char16_t wide[] = u"wide \u00e9\u4e2d";
    const Case cases[] = {
        {"wide string by %s", F(u"[%s]", wide), u"[wide \u00e9\u4e2d]"},
        {"wide string by %ls and %ws", F(u"%ls|%ws", u"a", u"b"), u"a|b"},
        {"narrow string by %S, read as UTF-8", F(u"%S", "h\xC3\xA9"), u"h\u00e9"},
        {"narrow string by %hs", F(u"%hs", "abc"), u"abc"},
        {"narrow string outside the BMP", F(u"%S", "\xF0\x9F\x98\x80"), u"\U0001F600"},
        {"bad UTF-8 byte", F(u"%S", "a\xFFz"), u"a\uFFFDz"},
        {"narrow precision never splits a pair", F(u"[%.1S]", "\xF0\x9F\x98\x80"), u"[]"},
        {"narrow precision counts UTF-16 units", F(u"[%.2S]", "\xC3\xA9xyz"), u"[\u00e9x]"},
        {"null wide string", F(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {"null narrow string", F(u"%S", static_cast<const char*>(nullptr)), u"(null)"},
        {"null string with precision", F(u"%.3s", static_cast<const char16_t*>(nullptr)), u"(nu"},
        {"wide string width and precision", F(u"[%6.2s|%-4s]", u"abcdef", u"xy"), u"[    ab|xy  ]"},
        {"width and precision from arguments", F(u"[%*.*s]", 5, 2, u"abc"), u"[   ab]"},
        {"negative width from * left-justifies", F(u"[%*s]", -4, u"ab"), u"[ab  ]"},
        {"negative precision from * is ignored", F(u"[%.*s]", -1, u"abc"), u"[abc]"},
        {"wide character by %c, %lc, %wc", F(u"%c%lc%wc", u'\u00e9', u'b', u'c'), u"\u00e9bc"},
        {"narrow character by %C and %hc", F(u"%C%hc", 'x', 'y'), u"xy"},
        {"character width", F(u"[%3c|%-3c]", u'a', u'b'), u"[  a|b  ]"},
        {"l is 32 bits signed", F(u"%ld|%li", -1, -2147483647 - 1), u"-1|-2147483648"},
        {"l is 32 bits unsigned", F(u"%lu|%lx", 4294967295u, 0xDEADBEEFu), u"4294967295|deadbeef"},
        {"I32 and I64", F(u"%I32d|%I64d", -5, -(static_cast<int64_t>(1) << 40)),
         u"-5|-1099511627776"},
        {"I64u", F(u"%I64u", UINT64_MAX), u"18446744073709551615"},
        {"I and z are pointer sized", F(u"%Iu|%zu", SIZE_MAX, static_cast<size_t>(7)),
         std::u16string(sizeof(size_t) == 8 ? u"18446744073709551615|7" : u"4294967295|7")},
        {"hh and h truncate", F(u"%hhd|%hu|%hhx", 0x1FF, 0x12345, 0xABC), u"-1|9029|bc"},
        {"ll and j", F(u"%lld|%jd", LLONG_MIN, static_cast<intmax_t>(42)),
         u"-9223372036854775808|42"},
        {"pointer: full width, upper case",
         F(u"%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF))),
         std::u16string(sizeof(void*) == 8 ? u"0000000000ABCDEF" : u"00ABCDEF")},
        {"percent sign", F(u"100%%"), u"100%"},
        {"plain text around directives", F(u"a%db%sc", 1, u"-"), u"a1b-c"},
        {"empty format", F(u""), u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what << ": " << U8(c.got);
}

// Where the Windows C library (MinGW's, and Wine's below it) departs from the C standard, which
// glibc and the wide formatter follow: it puts a space before an unsigned number for "% u",
// and "%#.0o" gives nothing for zero where the alternate form asks for the digit 0.
bool ReferenceFollowsTheStandard(const std::string& flags, const std::string& precision, char type,
                                 int value) {
#ifdef _WIN32
    // Just the two flag sets with a blank are affected: 42 by "% u" would be " 42" in the
    // reference and "42" in the formatter.
    if (type == 'u' && flags.find(' ') != std::string::npos)
        return false;
    // All three conditions have to meet; the same flag with another precision, or with a value
    // other than zero, is still compared.
    return !(type == 'o' && flags.find('#') != std::string::npos && precision == ".0" &&
             value == 0);
#else
    (void)flags;
    (void)precision;
    (void)type;
    (void)value;
    return true;
#endif
}

// Integer directives with every flag combination, width and precision agree with the C
// library, which has the same rules for them.
TEST(WideFormat, IntegersAgreeWithNarrowPrintf) {
    // The tables multiply to 12 x 3 x 4 x 6 x 8 = 6912 combinations, each formatted without and
    // with l. Another entry in any table adds hundreds more.
    const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#", "-0"};
    const char* widths[] = {"", "1", "8"};
    const char* precisions[] = {"", ".0", ".3", ".12"};
    const char types[] = {'d', 'i', 'u', 'o', 'x', 'X'};
    // The smallest int is written as a difference because 2147483648 is no int; its negation would
    // be passed as a wider type than %d reads.
    const int values[] = {0, 1, -1, 42, -42, 255, 2147483647, -2147483647 - 1};
    for (const char* flags : flagSets)
        for (const char* width : widths)
            for (const char* precision : precisions)
                for (char type : types)
                    for (int value : values) {
                        if (!ReferenceFollowsTheStandard(flags, precision, type, value))
                            continue;
                        std::string narrow = std::string("%") + flags + width + precision + type;
                        // The longest result is far below 64: a precision of 12 plus a
                        // two-character prefix makes 14.
                        char expected[64];
                        std::snprintf(expected, sizeof expected, narrow.c_str(), value);
                        std::u16string format = U16(narrow);
                        // ASSERT ends the test at the first difference, so that one broken rule
                        // does not report thousands of combinations.
                        ASSERT_EQ(U8(F(format.c_str(), value)), expected) << narrow << " " << value;
                        // The same with Microsoft's 32-bit l.
                        std::u16string withL =
                            U16(std::string("%") + flags + width + precision + "l" + type);
                        // The expected text remains the one made without l. The C library's l may
                        // mean 64 bits and would then not match the int that is passed.
                        ASSERT_EQ(U8(F(withL.c_str(), value)), expected) << narrow << " l";
                    }
}

TEST(WideFormat, SixtyFourBitIntegersAgreeWithNarrowPrintf) {
    const long long values[] = {0, -1, LLONG_MIN, LLONG_MAX, 1234567890123LL};
    // The precision of 25 is more than the 19 digits of the largest value, so the number has to be
    // filled up with zeros beyond its own length.
    const char* formats[] = {"%lld", "%+20lld", "%-20llx", "%#llo", "%020llu", "%.25lld"};
    for (const char* narrow : formats)
        for (long long value : values) {
            char expected[64];
            std::snprintf(expected, sizeof expected, narrow, value);
            std::u16string format = U16(narrow);
            EXPECT_EQ(U8(F(format.c_str(), value)), expected) << narrow << " " << value;
        }
}

TEST(WideFormat, FloatsAgreeWithNarrowPrintf) {
    const char* formats[] = {"%f", "%.2f", "%10.3e", "%-12g", "%+G", "%#.0f", "%08.2f", "%a"};
    const double values[] = {0.0, -1.5, 3.14159265358979, 1e300, 6.02e-23};
    for (const char* narrow : formats)
        for (double value : values) {
            // 1e300 by %f has 301 digits, the point and 6 decimals, 308 characters in all; a
            // buffer of 64 would cut the reference text.
            char expected[512];
            std::snprintf(expected, sizeof expected, narrow, value);
            std::u16string format = U16(narrow);
            EXPECT_EQ(U8(F(format.c_str(), value)), expected) << narrow << " " << value;
        }
    char expected[64];
    std::snprintf(expected, sizeof expected, "%.3Lf", 2.5L);
    // A long double is not passed like a double, so an L that was ignored would read the wrong
    // argument. 2.5 is exact in both types.
    EXPECT_EQ(U8(F(u"%.3Lf", 2.5L)), expected);
}

TEST(WideFormat, InvalidFormatsAreRefused) {
    // This is where a %n would store its count. It has to be 0 still after all the rows, which
    // shows that the directive was refused and not carried out.
    int target = 0;
    char16_t buffer[16];
    struct Row {
        const char16_t* format;
    };
    // The rows cover an unknown type, formats that end in the middle of a directive, sizes that do
    // not go with their type, and a width too large for an int.
    const Row rows[] = {{u"%n"},  {u"%y"},  {u"abc%"},         {u"%5"},
                        {u"%wd"}, {u"%Lx"}, {u"%99999999999d"}};
    for (const Row& row : rows) {
        EXPECT_LT(Measure(row.format, &target), 0) << U8(row.format);
        EXPECT_LT(Print(buffer, 16, row.format, &target), 0) << U8(row.format);
    }
    EXPECT_EQ(target, 0);
    EXPECT_LT(Measure(nullptr), 0);
    EXPECT_LT(Print(buffer, 16, nullptr), 0);
}

TEST(WideFormat, BufferLimits) {
    char16_t buffer[8];
    // Exactly fits: 7 characters and the terminator.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(Print(buffer, 8, u"%s", u"1234567"), 7);
    EXPECT_EQ(std::u16string(buffer), u"1234567");

    // One character too many: negative, truncated and terminated, nothing written past count.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // A count of 6 leaves room for "12345" and the terminator. The array is longer than the count,
    // so buffer[6] can show whether anything was written behind it.
    EXPECT_LT(Print(buffer, 6, u"%s", u"1234567"), 0);
    EXPECT_EQ(std::u16string(buffer), u"12345");
    EXPECT_EQ(buffer[6], u'#');

    // Width padding is cut at the buffer too.
    EXPECT_LT(Print(buffer, 4, u"%10d", 1), 0);
    // The full result would be nine blanks and the digit; a count of 4 keeps three blanks and the
    // terminator.
    EXPECT_EQ(std::u16string(buffer), u"   ");

    // No room at all: nothing is touched.
    buffer[0] = u'#';
    // With a count of 0 not even a terminator may be written, and the call fails although the text
    // has just one character.
    EXPECT_LT(Print(buffer, 0, u"x"), 0);
    EXPECT_EQ(buffer[0], u'#');
    // A count of 1 is enough for the empty text: the result 0 is a success and the terminator is
    // written, in contrast to the count of 0 above.
    EXPECT_EQ(Print(buffer, 1, u""), 0);
    EXPECT_EQ(buffer[0], u'\0');

    // Measuring does not need the space, whatever the width.
    EXPECT_EQ(Measure(u"%*d", 1000000, 5), 1000000);
    EXPECT_EQ(Measure(u"%s=%lu", u"key", 10u), 6);
}

}  // namespace
