// The text helpers: splitting, lowering, replacing, formatting and the code-page conversions
// and the wipe of secret buffers (this program runs with the ANSI code page set to UTF-8, see
// main.cpp).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/secure.h"
#include "platform/win32.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace {

using kvtest::U8;
using Pieces = std::vector<std::u16string>;

// The separators argument is a set of characters, not one string: with ";*" the text "a*b;c" is
// cut at both. Empty runs are dropped, so ";a;;bc;" gives two pieces and not five.
TEST(SplitText, KeepsOnlyTheRunsBetweenSeparators) {
    struct Row {
        const char* what;
        std::u16string text;
        const char16_t* separators;
        Pieces want;
    };
    const Row rows[] = {
        {"separators at both ends and doubled", u";a;;bc;", u";", {u"a", u"bc"}},
        {"empty text", u"", u";", {}},
        {"separators only", u";;;", u";", {}},
        {"three-level key path",
         u"software\\Quillmar\\Tallowin",
         u"\\",
         {u"software", u"Quillmar", u"Tallowin"}},
        {"any character of the separator text", u"a*b;c", u";*", {u"a", u"b", u"c"}},
        {"no separator in the text", u"one", u";", {u"one"}},
        {"no separators at all", u"a;b", u"", {u"a;b"}},
        {"non-ASCII pieces", u"\u00e9;\u4e2d", u";", {u"\u00e9", u"\u4e2d"}},
    };
    for (const Row& row : rows) {
        // A new vector for each row is needed because SplitText adds to what it is given; a shared
        // one would still hold the earlier rows' pieces.
        Pieces pieces;
        kv::SplitText(row.text, row.separators, pieces);
        EXPECT_EQ(pieces, row.want) << row.what;
    }
}

// A caller that reuses a vector has to clear it first, since the new pieces go behind the old ones
// in text order.
TEST(SplitText, AppendsWithoutClearing) {
    Pieces pieces{u"kept"};
    kv::SplitText(u"x;y", u";", pieces);
    EXPECT_EQ(pieces, (Pieces{u"kept", u"x", u"y"}));
}

// The characters '@' and '[' stand right beside A and Z, '`' and '{' right beside a and z, so a
// range check that is off by one shows up here.
TEST(ToLowerText, LowersOnlyAsciiCapitals) {
    EXPECT_EQ(kv::ToLowerText(u"AZaz@[`{09"), u"azaz@[`{09");
    // U+00C4, U+0130, U+0391 and U+FF21 (fullwidth A) are left as they are.
    EXPECT_EQ(kv::ToLowerText(u"\u00c4\u0130\u0391\uff21X"), u"\u00c4\u0130\u0391\uff21x");
}

// The text is changed in place and the return value counts the replacements, so 0 means that the
// text is as it was.
TEST(ReplaceAllNoCase, ReplacesLeftToRightWithoutOverlap) {
    struct Row {
        const char* what;
        std::u16string text;
        const char16_t* find;
        const char16_t* replacement;
        std::u16string want;
        int count;
    };
    // In "aaaaa" the search for "AA" matches at 0 and 2, and the single letter left over stays,
    // giving "bba". In "abab" each match puts in "abab", which holds the search text again;
    // searching the result once more would not end. A null replacement is not taken as an empty
    // one: nothing is removed and the count is 0.
    const Row rows[] = {
        {"start key in other letter case", u"SOFTWARE\\Quillmar\\Tallowin\\KV_ESNAC\\Sig",
         u"software\\quillmar\\TALLOWIN\\", u"", u"KV_ESNAC\\Sig", 1},
        {"matches do not overlap", u"aaaa", u"aa", u"", u"", 2},
        {"odd run leaves the rest", u"aaaaa", u"AA", u"b", u"bba", 2},
        {"replacement is not searched again", u"abab", u"ab", u"abab", u"abababab", 2},
        {"replacement changes the length", u"x-Y-x", u"y", u"long", u"x-long-x", 1},
        {"no match", u"abc", u"d", u"e", u"abc", 0},
        {"find longer than text", u"ab", u"abc", u"", u"ab", 0},
        {"empty find", u"abc", u"", u"x", u"abc", 0},
        {"null find", u"abc", nullptr, u"x", u"abc", 0},
        {"null replacement", u"abc", u"b", nullptr, u"abc", 0},
        {"non-ASCII letters compare exactly", u"\u00c4\u00e4", u"\u00e4", u"-", u"\u00c4-", 1},
    };
    for (const Row& row : rows) {
        // The call edits its argument, so it works on a copy of the constant row.
        std::u16string text = row.text;
        EXPECT_EQ(kv::ReplaceAllNoCase(text, row.find, row.replacement), row.count) << row.what;
        EXPECT_EQ(text, row.want) << row.what;
    }
}

TEST(ReplaceAllNoCase, LongTextsStayFast) {
    // A quadratic rebuild would take minutes here.
    std::u16string text;
    // Every match shrinks two characters to one, so 400000 characters become 200000. Moving the
    // whole tail at each match is the cost this size brings out.
    for (int i = 0; i < 200000; ++i)
        text += u"Ab";
    EXPECT_EQ(kv::ReplaceAllNoCase(text, u"aB", u"c"), 200000);
    EXPECT_EQ(text, std::u16string(200000, u'c'));
}

TEST(FormatText, GrowsPastTheFirstBufferAndStopsAtTheCap) {
    struct Row {
        int width;
        size_t want;
    };
    // 63 fits the first 64 characters; 64 and 100 need the second buffer; the last fits only
    // the largest buffer allowed, one more does not.
    const Row rows[] = {{0, 1},        {63, 63},     {64, 64},
                        {100, 100},    {1000, 1000}, {0x2000000 - 1, 0x2000000 - 1},
                        {0x2000000, 0}};
    for (const Row& row : rows) {
        // The width sets the length directly: width 64 gives 63 blanks and the digit. Width 0
        // still prints the digit, hence a length of 1.
        std::u16string text = kv::FormatText(u"%*d", row.width, 7);
        ASSERT_EQ(text.size(), row.want) << row.width;
        // A result beyond the cap comes back empty, not shortened, and back() must not be called
        // on an empty string. For the others, the digit in last place shows that the end was not
        // cut off.
        if (row.want > 0) {
            EXPECT_EQ(text.back(), u'7') << row.width;
        }
    }
}

TEST(FormatText, FormatsElementPathPatterns) {
    EXPECT_EQ(kv::FormatText(u"\\%s\\%s", u"endpoint_control", u"alerts"),
              u"\\endpoint_control\\alerts");
    // In these formats l means 32 bits, so a plain unsigned int is the matching argument even
    // where the platform's long has 64.
    EXPECT_EQ(kv::FormatText(u"%lu", 4294967295u), u"4294967295");
    std::u16string hundred(100, u'x');
    // A string argument of 100 characters outgrows the first buffer as well, so the same argument
    // has to be readable again for the second attempt.
    EXPECT_EQ(kv::FormatText(u"%s", hundred.c_str()), hundred);
    // An unknown directive and a null format both give an empty text; a caller cannot tell them
    // from a format that prints nothing.
    EXPECT_EQ(kv::FormatText(u"%y"), u"");
    EXPECT_EQ(kv::FormatText(nullptr), u"");
}

TEST(Utf8ToWide, BothFormsGiveTheSameResult) {
    struct Row {
        const char* what;
        std::string utf8;
        std::u16string want;
    };
    // The row with a NUL passes its length of 5, because a string built from the bare literal
    // would end at the zero. In the cut-off row the two bytes left of a three-byte sequence become
    // one U+FFFD together, not one each.
    const Row rows[] = {
        {"two-byte sequence", "\xC3\xA9", u"\u00e9"},
        {"empty", "", u""},
        {"ASCII", "endpoint_control", u"endpoint_control"},
        {"ASCII with a NUL and controls", std::string("a\0b\x01\x7F", 5),
         std::u16string(u"a\0b\x01\x7F", 5)},
        {"ASCII up to the last byte", "C:\\Program Files\\agent\xC3\xA9",
         u"C:\\Program Files\\agent\u00e9"},
        {"lead byte first", "\xC3\xA9tat of a long element text",
         u"\u00e9tat of a long element text"},
        {"cut-off sequence at the end", "abc\xE2\x82", u"abc\uFFFD"},
        {"outside the BMP", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"invalid byte",
         "a\xFF"
         "b",
         u"a\uFFFDb"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(kv::Utf8ToWide(row.utf8), row.want) << row.what;
        EXPECT_EQ(kv::Utf8ToWideRecord(row.utf8), row.want) << row.what;
    }
}

// The characters take one, two, three, three and four bytes. The last is a surrogate pair in
// UTF-16 and has to come out as one four-byte sequence, not as two three-byte ones.
TEST(WideToUtf8, RoundTripsEveryPlane) {
    const std::u16string text = u"a\u00e9\u20ac\u4e2d\U0001F600";
    EXPECT_EQ(kv::WideToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x98\x80");
    EXPECT_EQ(kv::Utf8ToWide(kv::WideToUtf8(text)), text);
    EXPECT_EQ(kv::WideToUtf8(u""), "");
}

TEST(WideToUtf8, PlainAsciiComesOutAsItIsAndAnythingAfterItIsConverted) {
    // The length of 16 is given because the text starts with a zero, which is carried through like
    // any other ASCII character.
    const std::u16string ascii(u"\0 ~\x7F\x01 plain text", 16);
    EXPECT_EQ(kv::WideToUtf8(ascii), std::string("\0 ~\x7F\x01 plain text", 16));
    // The first unit beyond ASCII, at the end, in the middle or a lone surrogate, sends the
    // whole text through the conversion.
    EXPECT_EQ(kv::WideToUtf8(ascii + u"\u0080"),
              std::string(ascii.begin(), ascii.end()) + "\xC2\x80");
    // The expected literal is split after A9 because a hex escape takes in every hex digit that
    // follows, and c and d are such digits.
    EXPECT_EQ(kv::WideToUtf8(u"ab\u00e9cd"),
              "ab\xC3\xA9"
              "cd");
    // The lone surrogate is appended as a number since a string literal may not name one. It
    // becomes U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(kv::WideToUtf8(std::u16string(u"x") + char16_t(0xD800)), "x\xEF\xBF\xBD");
}

// Unlike WideToUtf8, which keeps a zero inside the text, WideToAnsi ends at the first one, so
// "ab", a zero and "cd" give just "ab".
TEST(AnsiText, FollowsTheAnsiCodePage) {
    KVTEST_LINUX_ONLY(
        "the ANSI code page comes from the locale or KVCONFIG_ACP; Windows has the "
        "system's own");
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(kv::WideToAnsi(u"Gr\u00fc\u00dfe \u20ac"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC");
    EXPECT_EQ(kv::AnsiToWide("Gr\xC3\xBC\xC3\x9F"
                             "e"),
              u"Gr\u00fc\u00dfe");
    EXPECT_EQ(kv::WideToAnsi(u""), "");
    EXPECT_EQ(kv::AnsiToWide(""), u"");
    // The conversion stops at the first zero, as the text's terminator.
    EXPECT_EQ(kv::WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
}

}  // namespace

// The sizes lie on both sides of 16 and 64, where a wipe that works in blocks would switch to
// handling the rest, and the odd offsets keep the start off word boundaries.
TEST(SecureWipe, ZerosExactlyTheRangeAtAnyAlignment) {
    for (size_t offset : {0u, 1u, 3u, 7u}) {
        for (size_t size : {1u, 2u, 15u, 16u, 17u, 63u, 64u, 65u, 4099u}) {
            // The 16 extra bytes act as a guard: with the largest offset, 7, there are still 9
            // bytes behind the range, and any of them that loses its 0xA5 gives an overrun away.
            std::vector<unsigned char> bytes(size + 16, 0xA5);
            kv::SecureWipe(bytes.data() + offset, size);
            for (size_t i = 0; i < bytes.size(); ++i) {
                const bool inside = i >= offset && i < offset + size;
                ASSERT_EQ(bytes[i], inside ? 0 : 0xA5)
                    << "offset " << offset << ", size " << size << ", byte " << i;
            }
        }
    }
    std::string secret = "a password";
    kv::SecureWipeString(secret);
    // The string is emptied as well as wiped. Its former bytes are not looked at here, as they now
    // lie beyond its length.
    EXPECT_TRUE(secret.empty());
}
