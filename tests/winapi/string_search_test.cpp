// StrStrIW: where a text occurs in another without regard to case, beyond ASCII.
#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/scratch_store.h"

namespace kvtest {
namespace {

// Each case is a row of a table that becomes a test of its own, comparing the returned pointer
// with the place in the row's text that its offset names. Offsets count UTF-16 units, so
// "\endpoint_control" in "\cfg\Endpoint_Control" is at 4, its backslash included.
struct SearchCase {
    const char* name;
    const char16_t* text;
    const char16_t* search;
    int offset;  // -1: not found
};

// Lowercasing alone would keep a capital sigma apart from the final one, and uppercasing alone
// would turn the dotless i into I, so these rows together rule out either simple folding. In
// "aaab" the try at 0 fails on its third letter, and the next must start at 1, not after the
// letters already compared. An empty search finds nothing, unlike strstr, which returns the start.
const SearchCase kSearches[] = {
    {"Ascii", u"Hello World", u"wORLD", 6},
    {"ElementPath", u"\\cfg\\Endpoint_Control\\alerts", u"\\endpoint_control\\ALERTS", 4},
    {"AfterAPartialMatch", u"aaab", u"aab", 1},
    {"Latin1", u"x\u00C4rger", u"\u00E4RGER", 1},
    {"Greek", u"\u03A3\u039F\u03A6\u0399\u0391", u"\u03C3\u03BF\u03C6\u03B9\u03B1", 0},
    {"FinalSigma", u"\u039F\u03A3", u"\u03BF\u03C2", 0},
    {"Cyrillic", u"\u041F\u0420\u0418", u"\u043F\u0440\u0438", 0},
    {"KelvinSign", u"5\u212A", u"5k", 0},
    {"DotlessIIsNotI", u"\u0131", u"I", -1},
    {"LongerThanTheText", u"abc", u"abcd", -1},
    {"Absent", u"abc", u"x", -1},
    {"EmptySearch", u"abc", u"", -1},
};

class StringSearch : public ::testing::TestWithParam<SearchCase> {};

TEST_P(StringSearch, FindsTheFirstPlace) {
    const SearchCase& c = GetParam();
    PWSTR found = StrStrIW(c.text, c.search);
    EXPECT_EQ(found, c.offset < 0 ? nullptr : c.text + c.offset);
}

INSTANTIATE_TEST_SUITE_P(StrStrIW, StringSearch, ::testing::ValuesIn(kSearches),
                         [](const ::testing::TestParamInfo<SearchCase>& info) {
                             // GoogleTest takes the name as part of the test's name, so it must be
                             // unique in the table and hold only letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(StrStrIW, NullArguments) {
    EXPECT_EQ(StrStrIW(nullptr, u"a"), nullptr);
    EXPECT_EQ(StrStrIW(u"a", nullptr), nullptr);
}

#ifdef _WIN32
// Between ASCII texts the answer is the shell's own, punctuation and digits included.
TEST(StrStrIW, AsciiTextsGiveTheShellsAnswer) {
    const char16_t* texts[] = {u"\\tallowin_configuration\\endpoint_control\\mgscert_list\\value",
                               u"co-op coop CO-OP",
                               u"it's its IT'S",
                               u"a_b a-b a.b A_B",
                               u"[x] {x} @x ^x `x ~x",
                               u"0123 9AbZ aBz"};
    // "[" and "{" differ only in bit 0x20, as "A" and "a" do: folding by that bit alone would find
    // "{X}" at 0, on "[x]".
    const char16_t* searches[] = {u"\\ENDPOINT_CONTROL\\",
                                  u"MGSCERT_list\\VALUE",
                                  u"coop",
                                  u"co-op",
                                  u"ITS",
                                  u"it's",
                                  u"a-B",
                                  u"A_b",
                                  u"a.B",
                                  u"{X}",
                                  u"`X",
                                  u"~x",
                                  u"^X",
                                  u"@X",
                                  u"9abz",
                                  u"z",
                                  u"\\"};
    for (const char16_t* text : texts) {
        for (const char16_t* search : searches) {
            const wchar_t* shell = ::StrStrIW(reinterpret_cast<const wchar_t*>(text),
                                              reinterpret_cast<const wchar_t*>(search));
            const char16_t* ours = StrStrIW(text, search);
            // Both calls search the same buffer, so equal addresses mean equal offsets; as void
            // pointers the two character types can be compared.
            EXPECT_EQ(reinterpret_cast<const void*>(ours), reinterpret_cast<const void*>(shell))
                << kvtest::U8(text) << " / " << kvtest::U8(search);
        }
    }
}
#endif

}  // namespace
}  // namespace kvtest
