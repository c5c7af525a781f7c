/*
 * Tests the process-wide password slot of the call session: filling, refilling, passing null and
 * wiping. Password() gives the text as a caller sees it, while NonZeroCharsFrom reads the raw
 * array, so remains of an older password behind the terminator are noticed too.
 */
#include "session/call_session.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using kv::kSessionPasswordChars;
using kv::Session;

// The slot is process-wide: every test leaves it wiped.
class PasswordSlotTest : public ::testing::Test {
protected:
    void SetUp() override { Session().WipePassword(); }
    void TearDown() override { Session().WipePassword(); }

    static size_t NonZeroCharsFrom(size_t start) {
        size_t count = 0;
        for (size_t i = start; i < kSessionPasswordChars; ++i)
            count += Session().SessionPassword[i] != u'\0';
        return count;
    }
};

// Every third character gets 0x100 added, so the high byte is in use as well: index 0 gives 0x141,
// index 1 a plain B. No character is zero, so the text is never cut short.
std::u16string Pattern(size_t length) {
    std::u16string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char16_t>(u'A' + i % 26 + (i % 3 == 0 ? 0x100 : 0)));
    return text;
}

TEST_F(PasswordSlotTest, FillKeepsAtMost127CharactersAndTheTerminator) {
    for (size_t length :
         {size_t{0}, size_t{1}, size_t{126}, size_t{127}, size_t{128}, size_t{200}}) {
        SCOPED_TRACE(length);
        const std::u16string password = Pattern(length);
        Session().FillPassword(password.c_str());
        // One of the 128 places is kept for the terminator: 126 and 127 characters fit whole, 128
        // and 200 are cut to 127.
        const size_t kept = length < 127 ? length : 127;
        EXPECT_EQ(Session().Password(), password.substr(0, kept));
        EXPECT_EQ(NonZeroCharsFrom(kept), 0u);
        Session().WipePassword();
    }
}

TEST_F(PasswordSlotTest, AShorterPasswordLeavesNothingOfALongerOne) {
    const std::u16string longer = Pattern(120);
    Session().FillPassword(longer.c_str());
    Session().FillPassword(u"short");
    EXPECT_EQ(Session().Password(), u"short");
    // "short" fills places 0 to 4; everything from 5 on must be zero.
    EXPECT_EQ(NonZeroCharsFrom(5), 0u);
}

TEST_F(PasswordSlotTest, NullLeavesTheSlotAsItIs) {
    Session().FillPassword(nullptr);
    EXPECT_EQ(NonZeroCharsFrom(0), 0u);
    EXPECT_EQ(Session().Password(), u"");

    Session().FillPassword(u"kept");
    Session().FillPassword(nullptr);
    EXPECT_EQ(Session().Password(), u"kept");
}

TEST_F(PasswordSlotTest, WipeClearsAll128Characters) {
    // Fill every character, the terminator's place included, to see that the wipe reaches it.
    for (size_t i = 0; i < kSessionPasswordChars; ++i)
        Session().SessionPassword[i] = u'x';
    Session().WipePassword();
    EXPECT_EQ(NonZeroCharsFrom(0), 0u);

    const std::u16string password = Pattern(200);
    Session().FillPassword(password.c_str());
    Session().WipePassword();
    EXPECT_EQ(NonZeroCharsFrom(0), 0u);
    EXPECT_EQ(Session().Password(), u"");
}

}  // namespace
