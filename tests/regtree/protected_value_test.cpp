// The protected text forms: hexadecimal coding, "EncX " and "Enc " element texts, protected
// registry strings. Element texts here are ASCII, the same in every ANSI code page; the
// non-ASCII cases run in tests/common (UTF-8) and tests/common_cp1252.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "support/env_setting.h"
#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kvtest::U8;

// Sets the session password for one test and wipes it afterwards.
class SessionPassword {
public:
    // The password goes into the shared session object, which is where the decoding tests read it
    // with PasswordText().
    explicit SessionPassword(const char16_t* password) { kv::Session().FillPassword(password); }
    // Without the wipe, a later test or table row would still decode with this password.
    ~SessionPassword() { kv::Session().WipePassword(); }
};

using kvtest::ScopedEnv;

// Takes narrow and wide text alike, so both overloads of DecodeHex go through the same checks. The
// decoded buffer belongs to the caller and is released with free.
template <typename String>
Bytes Decode(const String& text) {
    uint8_t* bytes = nullptr;
    // A count that no row expects, so a call that leaves it unset shows up even for empty text,
    // where 0 is wanted.
    size_t count = 99;
    EXPECT_TRUE(kv::DecodeHex(text, &bytes, &count));
    EXPECT_NE(bytes, nullptr);
    Bytes result(bytes, bytes + count);
    std::free(bytes);
    return result;
}

// The plain bytes inside an "EncX "/"Enc " text, decrypted with password.
Bytes PlainBytes(const std::u16string& text, size_t prefix, const char16_t* password) {
    // The prefix is cut by length, not compared: 5 units for "EncX ". What follows must be the
    // hexadecimal body alone.
    Bytes cipher = Decode(text.substr(prefix));
    Bytes plain(cipher.size() + 16);
    // Holds the room in the output area before the call and the number of plain bytes after it,
    // hence the resize below.
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_EQ(decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), plain.data(),
                             &length, password),
              0);
    plain.resize(length);
    return plain;
}

bool IsUpperHex(const std::u16string& text) {
    for (char16_t c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    // Empty text and an odd number of digits are refused too, since a ciphertext is whole bytes of
    // two digits each.
    return !text.empty() && text.size() % 2 == 0;
}

// Reports a failed protection at once; the caller then gets empty text, because out is not filled.
std::u16string Protected(const std::u16string& text, const std::u16string& key) {
    std::u16string out;
    EXPECT_TRUE(kv::ProtectElementText(text, key, out));
    return out;
}

TEST(Hex, EncodeGivesUpperCasePairsHighHalfFirst) {
    struct Row {
        Bytes bytes;
        const char* want;
    };
    const Row rows[] = {{{0x00, 0xAB, 0x7F}, "00AB7F"}, {{}, ""}, {{0x0F, 0xF0, 0xFF}, "0FF0FF"}};
    for (const Row& row : rows) {
        EXPECT_EQ(kv::EncodeHex(row.bytes.data(), row.bytes.size()), row.want);
        // The wide form must give the same digits as the narrow one; U8 only brings it to a
        // comparable type.
        EXPECT_EQ(U8(kv::EncodeHexWide(row.bytes.data(), row.bytes.size())), row.want);
    }
}

TEST(Hex, DecodeReadsEachPairAsStrtolDoes) {
    struct Row {
        const char* text;
        Bytes want;
    };
    // Digits are taken two at a time and an odd last one is dropped: "ABC" gives AB, "x" gives
    // nothing. Within a pair strtol's rules hold: leading space and a sign are accepted, reading
    // stops at the first non-digit, and no digits give 0. So "-F" is -15, stored as the byte F1,
    // and "1G" is 01 while "G1" is 00.
    const Row rows[] = {
        {"0a", {0x0A}},         {"zz", {0x00}},   {"ABC", {0xAB}}, {"", {}},
        {"7fFf", {0x7F, 0xFF}}, {" F", {0x0F}},   {"F ", {0x0F}},  {"-1", {0xFF}},
        {"-F", {0xF1}},         {"+f", {0x0F}},   {"0x", {0x00}},  {"1G", {0x01}},
        {"G1", {0x00}},         {"\t\n", {0x00}}, {"--", {0x00}},  {"x", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Decode(std::string(row.text)), row.want) << row.text;
        EXPECT_EQ(Decode(kvtest::U16(row.text)), row.want) << row.text;
    }
}

// Runs each ordered pair from 13 characters, 169 in all, against strtol itself, so combinations
// missing from the table above are covered as well.
TEST(Hex, DecodeMatchesStrtolOnEveryPairOfInterestingCharacters) {
    const std::string alphabet = "09afAFgxz +-\t";
    for (char a : alphabet)
        for (char b : alphabet) {
            const std::string pair{a, b};
            // The cast keeps the low byte, which is how a negative result becomes a byte: "-9"
            // gives -9 and so F7.
            const uint8_t want = static_cast<uint8_t>(std::strtol(pair.c_str(), nullptr, 16));
            EXPECT_EQ(Decode(pair), Bytes{want}) << "'" << pair << "'";
            EXPECT_EQ(Decode(kvtest::U16(pair)), Bytes{want}) << "'" << pair << "'";
        }
}

// The literal is four units, making two pairs. Each pair begins with a unit outside ASCII, so
// reading stops before the real digit behind it and the byte is 00, as for "G1".
TEST(Hex, DecodeWideTreatsCharactersBeyondAsciiAsNonDigits) {
    // U+0141 and U+FF11 (fullwidth 1) would be digits if only the low byte were looked at.
    EXPECT_EQ(Decode(std::u16string(u"\u01411\uff11F")), (Bytes{0x00, 0x00}));
}

TEST(Hex, DecodeNeedsBothOutArguments) {
    uint8_t* bytes = nullptr;
    size_t count = 0;
    EXPECT_FALSE(kv::DecodeHex(std::string("00"), nullptr, &count));
    EXPECT_FALSE(kv::DecodeHex(std::string("00"), &bytes, nullptr));
    EXPECT_FALSE(kv::DecodeHex(std::u16string(u"00"), nullptr, &count));
    EXPECT_FALSE(kv::DecodeHex(std::u16string(u"00"), &bytes, nullptr));
}

// The tests that use this fixture begin with no legacy key, so one set in the surrounding
// environment cannot decide whether an "Enc " text decodes.
class ProtectedTextTest : public ::testing::Test {
protected:
    ScopedEnv legacy{"KVCONFIG_LEGACY_KEY", nullptr};
};

TEST_F(ProtectedTextTest, ElementTextIsEncXAndUpperCaseHexOfTheAnsiBytes) {
    const std::u16string text = Protected(u"s3cret pass", u"pw-session");
    ASSERT_EQ(text.substr(0, 5), u"EncX ");
    EXPECT_TRUE(IsUpperHex(text.substr(5))) << U8(text);
    const std::string plain = "s3cret pass";
    // Decrypting apart from DecodeProtectedText shows what was encrypted: one byte for each ASCII
    // character, not UTF-16 units as in the registry form.
    EXPECT_EQ(PlainBytes(text, 5, u"pw-session"), Bytes(plain.begin(), plain.end()));
    // Every protection is fresh: the same text twice gives two different ciphertexts.
    EXPECT_NE(Protected(u"s3cret pass", u"pw-session"), text);
}

// An empty key is refused like a text that is too long, and in both cases the caller's string
// keeps what it held. ProtectRegistryString differs: it empties its output on failure.
TEST_F(ProtectedTextTest, ElementTextThatCannotBeProtectedLeavesTheOutputAlone) {
    std::u16string out = u"untouched";
    EXPECT_FALSE(kv::ProtectElementText(u"secret", u"", out));
    EXPECT_EQ(out, u"untouched");
    // The cipher's output area is 2048 bytes: 2020 plain bytes and its 28 bytes fit, one more
    // does not.
    EXPECT_TRUE(kv::ProtectElementText(std::u16string(2020, u'a'), u"pw", out));
    // The successful call above has overwritten out, so the marker is set again before the next
    // failure.
    out = u"untouched";
    EXPECT_FALSE(kv::ProtectElementText(std::u16string(2021, u'a'), u"pw", out));
    EXPECT_EQ(out, u"untouched");
}

TEST_F(ProtectedTextTest, DecodesWithTheSessionPassword) {
    SessionPassword session(u"pw-session");
    const std::u16string text = Protected(u"s3cret pass", u"pw-session");
    EXPECT_EQ(kv::DecodeProtectedText(text, kv::Session().PasswordText()), u"s3cret pass");
    EXPECT_EQ(kv::DecodeProtectedText(text.c_str(), kv::Session().PasswordText()), u"s3cret pass");
    // A prefix with no body comes back unchanged, as the next test shows, so the empty result here
    // means that even empty text was given a ciphertext.
    EXPECT_EQ(kv::DecodeProtectedText(Protected(u"", u"pw-session"), kv::Session().PasswordText()),
              u"");
}

// Decoding has no error result: the caller gets its input back and cannot tell a failure from
// plain text by the return value. Both overloads, for a string and for a pointer, must agree, and
// a null pointer counts as empty text.
TEST_F(ProtectedTextTest, WhatCannotBeDecodedIsReturnedAsItIs) {
    const std::u16string good = Protected(u"s3cret", u"pw-session");
    const std::u16string body = good.substr(5);
    struct Row {
        const char* what;
        const char16_t* session;
        std::u16string text;
    };
    // The prefix must match in case and include its space. "zz" passes the hexadecimal step as the
    // byte 00, so it is the decryption that turns it down. The cut row loses two digits, which is
    // one byte of ciphertext.
    const Row rows[] = {
        {"lower-case prefix", u"pw-session", u"encx " + body},
        {"EncX without its space", u"pw-session", u"EncX" + body},
        {"upper-case prefix", u"pw-session", u"ENCX " + body},
        {"empty session password", u"", good},
        {"wrong session password", u"other", good},
        {"body that is not hexadecimal", u"pw-session", u"EncX zz"},
        {"prefix alone", u"pw-session", u"EncX "},
        {"cut ciphertext", u"pw-session", good.substr(0, good.size() - 2)},
        {"plain text", u"pw-session", u"just text"},
        {"Enc without a legacy key", u"pw-session", u"Enc " + body},
    };
    for (const Row& row : rows) {
        // Lives for one row only, so its destructor wipes the password before the next row sets
        // its own.
        SessionPassword session(row.session);
        EXPECT_EQ(kv::DecodeProtectedText(row.text, kv::Session().PasswordText()), row.text)
            << row.what;
        EXPECT_EQ(kv::DecodeProtectedText(row.text.c_str(), kv::Session().PasswordText()), row.text)
            << row.what;
    }
    EXPECT_EQ(kv::DecodeProtectedText(static_cast<const char16_t*>(nullptr),
                                      kv::Session().PasswordText()),
              u"");
    EXPECT_EQ(kv::DecodeProtectedText(u"", kv::Session().PasswordText()), u"");
}

TEST_F(ProtectedTextTest, OlderFormUsesTheLegacyKeyWhateverTheSessionHolds) {
    // The two forms share the same body and differ in prefix and key, so an older text is made by
    // protecting with the legacy key and swapping "EncX " for "Enc ".
    const std::u16string older = u"Enc " + Protected(u"old secret", u"legacy key").substr(5);
    legacy.Set("legacy key");
    // The session password plays no part for this form: empty, unrelated or equal to the legacy
    // key, the result is the same.
    for (const char16_t* session : {u"", u"pw-session", u"legacy key"}) {
        SessionPassword password(session);
        EXPECT_EQ(kv::DecodeProtectedText(older, kv::Session().PasswordText()), u"old secret")
            << U8(session);
    }
    // The key is read from the environment again at each decode, so a change takes effect at once.
    // A wrong or empty key gives the text back unchanged.
    legacy.Set("another key");
    EXPECT_EQ(kv::DecodeProtectedText(older, kv::Session().PasswordText()), older);
    legacy.Set("");
    EXPECT_EQ(kv::DecodeProtectedText(older, kv::Session().PasswordText()), older);
    // "EncX " texts never use the legacy key.
    legacy.Set("legacy key");
    SessionPassword password(u"pw-session");
    // Protected with the very key the environment now holds, so it would decode if that key were
    // tried; the session password differs, and the text comes back as it was.
    const std::u16string current = Protected(u"x", u"legacy key");
    EXPECT_EQ(kv::DecodeProtectedText(current, kv::Session().PasswordText()), current);
}

TEST_F(ProtectedTextTest, LegacyKeyIsUtf8AndAtMost39Units) {
    EXPECT_EQ(kv::LegacyKey(), u"");
    legacy.Set("k\xC3\xA9y");
    EXPECT_EQ(kv::LegacyKey(), u"k\u00e9y");
    // A longer key is cut, not refused: of the 50 characters the first 39 remain.
    const std::string longKey(50, 'q');
    legacy.Set(longKey.c_str());
    EXPECT_EQ(kv::LegacyKey(), std::u16string(39, u'q'));
    // A text made with the 39 units that the key can hold decodes.
    const std::u16string older = u"Enc " + Protected(u"cut", std::u16string(39, u'q')).substr(5);
    EXPECT_EQ(kv::DecodeProtectedText(older, kv::Session().PasswordText()), u"cut");
}

TEST(ProtectedRegistryString, RoundTripsUtf16Text) {
    // The emoji takes two UTF-16 units. The last text is the longest that fits: 1010 units are
    // 2020 bytes, and the cipher's 28 bring them to exactly 2048.
    const std::u16string texts[] = {u"", u"plain", u"\u00e9\u4e2d\U0001F600 mixed",
                                    std::u16string(1010, u'\u20ac')};
    for (const std::u16string& text : texts) {
        std::string stored;
        ASSERT_TRUE(kv::ProtectRegistryString(text, u"pw", stored)) << U8(text);
        ASSERT_EQ(stored.substr(0, 5), "EncX ");
        const std::u16string body = kvtest::U16(stored.substr(5));
        EXPECT_TRUE(IsUpperHex(body));
        // The plain bytes are the text's UTF-16LE code units without a terminator.
        Bytes want;
        // Low byte first: the euro sign, U+20AC, becomes AC 20.
        for (char16_t c : text) {
            want.push_back(static_cast<uint8_t>(c & 0xFF));
            want.push_back(static_cast<uint8_t>(c >> 8));
        }
        EXPECT_EQ(PlainBytes(kvtest::U16(stored), 5, u"pw"), want);

        kv::SecureWString plain;
        ASSERT_TRUE(kv::DecodeRegistryString(stored, u"pw", plain));
        EXPECT_EQ(plain.str(), text);
    }
}

// On failure the output is emptied, so neither an earlier value nor half a result can be stored by
// mistake.
TEST(ProtectedRegistryString, TooLongForTheAreaFailsWithNothingStored) {
    // 1011 units are 2022 bytes; with the cipher's 28 they exceed 2048.
    std::string stored = "old";
    EXPECT_FALSE(kv::ProtectRegistryString(std::u16string(1011, u'a'), u"pw", stored));
    EXPECT_EQ(stored, "");
    EXPECT_FALSE(kv::ProtectRegistryString(u"a", u"", stored));
    EXPECT_EQ(stored, "");
}

// Here failure is a return value, unlike DecodeProtectedText, which hands its input back. The
// output is cleared as well, so "left over" must be gone after each row.
TEST(ProtectedRegistryString, DecodingFailures) {
    std::string stored;
    ASSERT_TRUE(kv::ProtectRegistryString(u"value", u"pw", stored));
    struct Row {
        const char* what;
        std::string data;
        const char16_t* password;
    };
    const Row rows[] = {
        {"wrong password", stored, u"other"},
        {"empty password", stored, u""},
        {"empty data", "", u"pw"},
        {"shorter than the prefix", "EncX", u"pw"},
        {"prefix alone", "EncX ", u"pw"},
        {"cut ciphertext", stored.substr(0, stored.size() - 2), u"pw"},
    };
    for (const Row& row : rows) {
        kv::SecureWString plain(u"left over");
        EXPECT_FALSE(kv::DecodeRegistryString(row.data, row.password, plain)) << row.what;
        EXPECT_TRUE(plain.empty()) << row.what;
    }
}

// The first five bytes are skipped without a look, so a caller has to know already that the value
// is a protected one.
TEST(ProtectedRegistryString, PrefixIsSkippedUnseenAndPlainTextEndsAtAZeroUnit) {
    std::string stored;
    ASSERT_TRUE(kv::ProtectRegistryString(u"value", u"pw", stored));
    kv::SecureWString plain;
    EXPECT_TRUE(kv::DecodeRegistryString("?????" + stored.substr(5), u"pw", plain));
    EXPECT_EQ(plain.str(), u"value");

    // "a", a zero unit, "b", and an odd last byte.
    const uint8_t bytes[] = {'a', 0, 0, 0, 'b', 0, 'c'};
    uint8_t cipher[64];
    DWORD length = sizeof cipher;
    ASSERT_EQ(encrypt_buffer(bytes, sizeof bytes, cipher, &length, u"pw"), 0);
    EXPECT_TRUE(kv::DecodeRegistryString("EncX " + kv::EncodeHex(cipher, length), u"pw", plain));
    EXPECT_EQ(plain.str(), u"a");
    const uint8_t odd[] = {'a', 0, 'b'};
    // The first encryption replaced length with the ciphertext's size, so the room must be stated
    // again.
    length = sizeof cipher;
    ASSERT_EQ(encrypt_buffer(odd, sizeof odd, cipher, &length, u"pw"), 0);
    EXPECT_TRUE(kv::DecodeRegistryString("EncX " + kv::EncodeHex(cipher, length), u"pw", plain));
    EXPECT_EQ(plain.str(), u"a");
}

}  // namespace
