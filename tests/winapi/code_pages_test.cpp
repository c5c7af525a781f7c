// MultiByteToWideChar and WideCharToMultiByte for UTF-8 and 1252: the characters, the
// replacement of what cannot be converted, and Windows' rules for lengths and buffers.
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/skips.h"

namespace kvtest {
namespace {

// Runs tables of conversions in both directions, each row giving a code page, flags, an input and
// the expected text or error. ToWideTable converts through ToWide and ToNarrowTable calls the API
// itself; both ask for the size first and then convert into a buffer of exactly that size. A
// return of 0 marks failure, and only then is the last error looked at. Rows on which Wine or
// Windows differs carry the reason, which goes to a skip macro. The plain tests at the end cover
// terminators, tight buffers and bad arguments.
constexpr char16_t R = 0xFFFD;  // the replacement character

// The input is passed with its own length, so no terminator is converted or counted in the result.
struct ToWideCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string in;
    std::u16string out;  // expected text when `error` is 0
    DWORD error;
    const char* wineDeparts = nullptr;  // where Wine does otherwise than Windows: how
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// place of the struct's raw bytes.
void PrintTo(const ToWideCase& c, std::ostream* out) {
    *out << c.name;
}

// Sets *error to 0 on success, else to the last error with an empty text returned. An empty input
// would count as a failure, since the call refuses a length of 0.
std::u16string ToWide(UINT codePage, DWORD flags, const std::string& in, DWORD* error) {
    // Cleared so that an error left by an earlier call is not taken for this one's.
    SetLastError(0);
    int n =
        MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
    std::u16string out(n > 0 ? n : 0, u'\0');
    if (n > 0)
        n = MultiByteToWideChar(codePage, flags, in.data(), static_cast<int>(in.size()), out.data(),
                                n);
    *error = n == 0 ? GetLastError() : 0;
    // Empties the text if the second call failed after the first had given a size.
    out.resize(n > 0 ? n : 0);
    return out;
}

// A cut-off sequence is replaced as a whole: in Utf8TruncatedBeforeAGoodSequence, F0 9F 98 gives
// one R, E2 82 AC the euro sign, E1 80 one R and C3 A9 U+00E9. In the overlong row E0 80 is
// replaced together and the other six bytes singly, so eight bytes give seven R.
const ToWideCase kToWide[] = {
    {"Cp1252Letters", 1252, 0, "caf\xE9 \x80 \x9F", u"caf\u00E9 \u20AC \u0178", 0},
    {"Cp1252UndefinedBytesAreControls", 1252, MB_ERR_INVALID_CHARS, "\x81\x8D\x8F\x90\x9D",
     u"\u0081\u008D\u008F\u0090\u009D", 0},
    {"Utf8", CP_UTF8, 0, "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC", 0},
    {"Utf8BeyondTheBmpIsASurrogatePair", CP_UTF8, 0, "\xF0\x9F\x98\x80", u"\xD83D\xDE00", 0},
    {"Utf8TruncatedAndStrayBytes", CP_UTF8, 0, "\xE2\x82x\x80\xC3", std::u16string{R, u'x', R, R},
     0},
    {"Utf8TruncatedBeforeAGoodSequence", CP_UTF8, 0, "\xF0\x9F\x98\xE2\x82\xAC\xE1\x80\xC3\xA9",
     std::u16string{R, 0x20AC, R, 0xE9}, 0},
    {"Utf8OverlongAndBadLeadBytes", CP_UTF8, 0, "\xC0\xAF\xE0\x80\x80\xF5\x80\xFF",
     std::u16string{R, R, R, R, R, R, R}, 0},
    // An encoded surrogate or a code point beyond U+10FFFF: the lead byte goes with the byte
    // it does not allow, and each further byte is replaced on its own.
    {"Utf8EncodedSurrogates", CP_UTF8, 0, "a\xED\xA0\x80\xED\xB0\x80z",
     std::u16string{u'a', R, R, R, R, u'z'}, 0},
    {"Utf8BeyondTheLastCodePoint", CP_UTF8, 0, "\xF4\x90\x80\x80", std::u16string{R, R, R}, 0},
    {"Utf8StrictRefusesInvalid", CP_UTF8, MB_ERR_INVALID_CHARS, "ok\xED\xA0\x80", u"",
     ERROR_NO_UNICODE_TRANSLATION},
    {"Utf8TakesNoOtherFlag", CP_UTF8, MB_PRECOMPOSED, "abc", u"", ERROR_INVALID_FLAGS,
     "Wine converts UTF-8 with MB_PRECOMPOSED; Windows takes only 0 or MB_ERR_INVALID_CHARS"},
    {"UnknownCodePage", 12345, 0, "abc", u"", ERROR_INVALID_PARAMETER},
};

class ToWideTable : public ::testing::TestWithParam<ToWideCase> {};

TEST_P(ToWideTable, Converts) {
    const ToWideCase& c = GetParam();
    if (c.wineDeparts != nullptr) {
        KVTEST_NOT_UNDER_WINE(c.wineDeparts);
    }
    DWORD error = 0;
    std::u16string out = ToWide(c.codePage, c.flags, c.in, &error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(CodePages, ToWideTable, ::testing::ValuesIn(kToWide),
                         [](const ::testing::TestParamInfo<ToWideCase>& info) {
                             // The name becomes part of the test's name, so it must be unique in
                             // its table and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

// A null defaultChar leaves the replacement to the system, '?' in the 1252 rows. The used field is
// compared only when askUsed is set and no error is expected; elsewhere its FALSE is a mere
// filler.
struct ToNarrowCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::u16string in;
    const char* defaultChar;
    bool askUsed;
    std::string out;  // expected bytes when `error` is 0
    BOOL used;
    DWORD error;
    const char* wineDeparts = nullptr;  // where Wine does otherwise than Windows: how
    const char* linuxOnly = nullptr;    // where Windows does otherwise by design: how
};

void PrintTo(const ToNarrowCase& c, std::ostream* out) {
    *out << c.name;
}

// UTF-8 output replaces each lone surrogate with the three bytes EF BF BD, so the three units of
// Utf8UnpairedSurrogates become 3 + 1 + 3 = 7 bytes.
const ToNarrowCase kToNarrow[] = {
    {"Cp1252Letters", 1252, 0, u"caf\u00E9 \u20AC\u0081", nullptr, true, "caf\xE9 \x80\x81", FALSE,
     0},
    // Each unit of a surrogate pair is a character 1252 cannot hold.
    {"Cp1252UnmappableIsTheDefault", 1252, 0, u"A\u4E00\U0001F600", nullptr, true, "A???", TRUE, 0},
    {"Cp1252OwnDefault", 1252, 0, u"\u4E00x", "*", true, "*x", TRUE, 0},
    {"Cp1252NoLookAlikes", 1252, 0, u"\u0100\uFF0F", nullptr, true, "??", TRUE, 0, nullptr,
     "Windows writes a look-alike where it has one (U+0100 as 'A', U+FF0F as '/'); the Linux "
     "layer writes the default character, so that no name turns into a separator or a quote"},
    {"Cp1252NoBestFit", 1252, WC_NO_BEST_FIT_CHARS, u"\u0100", nullptr, false, "?", FALSE, 0},
    {"Utf8SurrogatePair", CP_UTF8, 0, u"\xD83D\xDE00", nullptr, false, "\xF0\x9F\x98\x80", FALSE,
     0},
    {"Utf8UnpairedSurrogates", CP_UTF8, 0, std::u16string{0xD800, u'x', 0xDC00}, nullptr, false,
     "\xEF\xBF\xBDx\xEF\xBF\xBD", FALSE, 0},
    {"Utf8StrictRefusesUnpaired", CP_UTF8, WC_ERR_INVALID_CHARS, std::u16string{u'a', 0xDC00},
     nullptr, false, "", FALSE, ERROR_NO_UNICODE_TRANSLATION},
    {"Utf8TakesNoDefaultChar", CP_UTF8, 0, u"a", "?", false, "", FALSE, ERROR_INVALID_PARAMETER,
     "Wine ignores a default character for UTF-8; Windows wants it null"},
    {"Utf8ReportsNoUsedDefault", CP_UTF8, 0, u"a", nullptr, true, "", FALSE,
     ERROR_INVALID_PARAMETER, "Wine takes a used-default flag for UTF-8; Windows wants it null"},
};

class ToNarrowTable : public ::testing::TestWithParam<ToNarrowCase> {};

TEST_P(ToNarrowTable, Converts) {
    const ToNarrowCase& c = GetParam();
    if (c.wineDeparts != nullptr) {
        KVTEST_NOT_UNDER_WINE(c.wineDeparts);
    }
    if (c.linuxOnly != nullptr) {
        KVTEST_LINUX_ONLY(c.linuxOnly);
    }
    const int inSize = static_cast<int>(c.in.size());
    // 7 is neither TRUE nor FALSE, so a call that never writes the flag fails the comparison
    // below.
    BOOL used = 7;
    BOOL* usedOut = c.askUsed ? &used : nullptr;
    SetLastError(0);
    // Flags, default character and flag pointer are the same in both calls, so a bad combination
    // is already refused here and the second call is skipped.
    int n = WideCharToMultiByte(c.codePage, c.flags, c.in.data(), inSize, nullptr, 0, c.defaultChar,
                                usedOut);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        n = WideCharToMultiByte(c.codePage, c.flags, c.in.data(), inSize, out.data(), n,
                                c.defaultChar, usedOut);
    EXPECT_EQ(n == 0 ? GetLastError() : 0u, c.error);
    EXPECT_EQ(out.substr(0, n > 0 ? n : 0), c.out);
    // After a refused call the flag may still hold 7, so it is checked only for rows that succeed.
    if (c.askUsed && c.error == 0) {
        EXPECT_EQ(used, c.used);
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, ToNarrowTable, ::testing::ValuesIn(kToNarrow),
                         [](const ::testing::TestParamInfo<ToNarrowCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(CodePages, Cp1252RoundTrip) {
    const std::u16string text = u"\u00E9t\u00E9 \u20AC 5 \u2013 \u0152uvre \u00FF";
    char narrow[32];
    int n = WideCharToMultiByte(1252, 0, text.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
    // With -1 the terminator is counted too. Every character here takes one byte in 1252 and one
    // UTF-16 unit, so the way back must return the same n.
    ASSERT_EQ(n, static_cast<int>(text.size()) + 1);
    EXPECT_EQ(std::string(narrow), "\xE9t\xE9 \x80 5 \x96 \x8Cuvre \xFF");
    char16_t wide[32];
    ASSERT_EQ(MultiByteToWideChar(1252, 0, narrow, -1, wide, 32), n);
    EXPECT_EQ(std::u16string(wide), text);
}

// -1 means "through the terminator", which is counted; a size of 0 asks for the size needed;
// a buffer too small fails with ERROR_INSUFFICIENT_BUFFER; bad arguments with
// ERROR_INVALID_PARAMETER. (A length below -1 is not defined for the calls: Windows reads it
// as -1, the Linux layer refuses it.)
TEST(CodePages, LengthsAndBuffers) {
    char16_t wide[8];
    // The three bytes hold two characters: with the terminator that makes 3 units, with an
    // explicit length of 3 only 2.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", 3, nullptr, 0), 2);
    // Three units is an exact fit; the same call with room for 2 must fail below.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide), u"h\u00E9");
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[8];
    // One byte for h, two for U+00E9 and one for the terminator make 4.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 4);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 4, nullptr, nullptr), 4);
    EXPECT_EQ(std::string(narrow), "h\xC3\xA9");
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00E9", -1, narrow, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // The rows cover an empty input, a negative output size and a null buffer with a size that is
    // not 0; withOutput picks between the real buffer and null.
    struct Bad {
        int inLength;
        bool withOutput;
        int outSize;
    };
#ifdef _WIN32
    const Bad bad[] = {{0, true, 8}, {3, true, -1}, {3, false, 8}};
#else
    const Bad bad[] = {{0, true, 8}, {-2, true, 8}, {3, true, -1}, {3, false, 8}};
#endif
    for (const Bad& b : bad) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", b.inLength, b.withOutput ? wide : nullptr,
                                      b.outSize),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        // Cleared again, since the first call has just left the very error expected of the second.
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"abc", b.inLength,
                                      b.withOutput ? narrow : nullptr, b.outSize, nullptr, nullptr),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

}  // namespace
}  // namespace kvtest
