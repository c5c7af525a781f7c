// Text in the ANSI code page 1252: the conversions, and protected element texts, whose plain
// bytes are that code page's.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/text.h"
#include "platform/win32.h"
#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "support/protected_plain.h"
#include "utilsdll.h"

namespace {

using kvtest::PlainBytes;

class Cp1252Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(GetACP(), 1252u); }
    void TearDown() override { kv::Session().WipePassword(); }
};

TEST_F(Cp1252Test, AnsiConversions) {
    EXPECT_EQ(kv::WideToAnsi(u"Gr\u00fc\u00dfe \u20ac"),
              "Gr\xFC\xDF"
              "e \x80");
    EXPECT_EQ(kv::AnsiToWide("Gr\xFC\xDF"
                             "e \x80"),
              u"Gr\u00fc\u00dfe \u20ac");
    // What 1252 cannot hold becomes its default character.
    EXPECT_EQ(kv::WideToAnsi(u"a\u4e2db"), "a?b");
    // UTF-8 stays UTF-8 whatever the ANSI code page.
    EXPECT_EQ(kv::Utf8ToWide("\xC3\xA9"), u"\u00e9");
    EXPECT_EQ(kv::WideToUtf8(u"\u20ac"), "\xE2\x82\xAC");
}

TEST_F(Cp1252Test, ProtectedElementTextRoundTrip) {
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac";
    std::u16string stored;
    ASSERT_TRUE(kv::ProtectElementText(text, u"pw-\u00e9", stored));
    EXPECT_EQ(PlainBytes(stored, u"pw-\u00e9"),
              "Gr\xFC\xDF"
              "e \x80");
    kv::Session().FillPassword(u"pw-\u00e9");
    EXPECT_EQ(kv::DecodeProtectedText(stored, kv::Session().PasswordText()), text);

    // A character outside 1252 is lost on the way in, as the code page cannot carry it.
    ASSERT_TRUE(kv::ProtectElementText(u"x\u4e2d", u"pw-\u00e9", stored));
    EXPECT_EQ(kv::DecodeProtectedText(stored, kv::Session().PasswordText()), u"x?");
}

}  // namespace
