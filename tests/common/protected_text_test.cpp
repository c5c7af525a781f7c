// Protected element texts carry the ANSI code page's bytes; here that code page is UTF-8.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "support/protected_plain.h"
#include "support/skips.h"
#include "utilsdll.h"

namespace {

using kvtest::PlainBytes;

// The text mixes one-, two-, three- and four-byte UTF-8 characters, so a code page that cannot
// hold them all would fail the byte comparison. The password has a non-ASCII letter too.
TEST(ProtectedElementText, NonAsciiRoundTripInUtf8) {
    KVTEST_LINUX_ONLY(
        "a UTF-8 ANSI code page, from the locale or KVCONFIG_ACP; Windows has the "
        "system's own");
    ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac \u4e2d \U0001F600";
    std::u16string stored;
    ASSERT_TRUE(kv::ProtectElementText(text, u"pw-\u00e9", stored));
    EXPECT_EQ(PlainBytes(stored, u"pw-\u00e9"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80");

    kv::Session().FillPassword(u"pw-\u00e9");
    EXPECT_EQ(kv::DecodeProtectedText(stored, kv::Session().PasswordText()), text);
    // Once the password is wiped, decoding finds no match and hands back the stored text
    // unchanged, neither empty nor partly decoded.
    kv::Session().WipePassword();
    EXPECT_EQ(kv::DecodeProtectedText(stored, kv::Session().PasswordText()), stored);
}

}  // namespace
