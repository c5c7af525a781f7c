// Protected registry strings on Windows (DPAPI, machine scope): never in the clear, the same
// text wherever the stored form is copied on this machine, refused when damaged.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

// Writes strings through reg_setstring_encW and checks both the raw REG_SZ left in the registry
// and the text that reg_getstringW gives back. The fixture opens one key per test. Stored and
// Store use the registry API directly, so a test can inspect or plant any stored form, while Read
// goes through the library. Planted values are the KVPROT1: prefix followed by hex digits, which
// Hex writes and Keyed supplies with bytes.
constexpr char16_t kKey[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
// Mixes ASCII, other BMP characters and a surrogate pair; the ASCII run "cret" is what a test
// searches for in the stored form.
constexpr char16_t kPlain[] = u"S\u00e9cret \u20ac \U0001F600";

// Two uppercase digits per byte, high half first: 0x5A gives "5A".
std::u16string Hex(const std::vector<BYTE>& bytes) {
    static const char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    for (BYTE b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

// The sealed form with a sealed key of keyBytes (as its length says) and total bytes in all.
std::vector<BYTE> Keyed(DWORD keyBytes, size_t total) {
    // total must be at least 8, the four letters and the four length bytes written below; the rest
    // stays filler.
    std::vector<BYTE> bytes(total, 0x5A);
    const BYTE head[] = {'K', 'V', 'K', '1'};
    std::copy(head, head + 4, bytes.begin());
    // Lowest byte first: 40 is written as 28 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<BYTE>(keyBytes >> (8 * i));
    return bytes;
}

class MachineProtection : public kvtest::StoreTest {
protected:
    void SetUp() override {
        key = reg_createkeyW(HKEY_LOCAL_MACHINE, kKey);
        ASSERT_NE(key, nullptr);
    }
    void TearDown() override { reg_closekeyW(key); }

    // The stored REG_SZ as written, read past the utility library.
    std::u16string Stored(const char16_t* name) {
        char16_t data[4096] = {};
        // One zeroed unit is kept back as a terminator in case the stored data has none.
        DWORD bytes = sizeof(data) - sizeof(char16_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            return u"(unreadable)";
        return std::u16string(data);
    }
    // A failure comes back as "(failed)", so it cannot be mistaken for an empty text. The
    // library's buffer is copied before reg_free releases it.
    std::u16string Read(const char16_t* name) {
        WCHAR* text = nullptr;
        if (!reg_getstringW(key, name, &text, 0))
            return u"(failed)";
        std::u16string out(text);
        reg_free(text);
        return out;
    }
    void Store(const char16_t* name, const std::u16string& data) {
        // The size is in bytes and includes the terminator: 3 characters are written as 8 bytes.
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                 static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
    }

    HKEY key = nullptr;
};

// DPAPI seals the same text differently each time: the same text again is not sealed anew, so
// the stored bytes stay; another text is.
TEST_F(MachineProtection, TheSameTextAgainKeepsTheSeal) {
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    const std::u16string first = Stored(u"token");
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    EXPECT_EQ(Stored(u"token"), first);
    ASSERT_TRUE(reg_setstring_encW(key, u"token", u"another"));
    EXPECT_NE(Stored(u"token"), first);
    EXPECT_EQ(Read(u"token"), u"another");
}

TEST_F(MachineProtection, StoredSealedAndReadBackPlain) {
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    const std::u16string stored = Stored(u"token");
    EXPECT_EQ(stored.rfind(u"KVPROT1:", 0), 0u);
    EXPECT_EQ(stored.find(u"cret"), std::u16string::npos);
    // Position 8 is just past "KVPROT1:"; from there on only uppercase hex digits may follow.
    EXPECT_EQ(stored.find_first_not_of(u"0123456789ABCDEF", 8), std::u16string::npos);
    EXPECT_TRUE(reg_is_encrypted_valueW(key, u"token"));
    EXPECT_EQ(Read(u"token"), kPlain);
    // An empty text must read back as empty, not as a failure.
    ASSERT_TRUE(reg_setstring_encW(key, u"empty", u""));
    EXPECT_EQ(Read(u"empty"), u"");
}

TEST_F(MachineProtection, ACopyElsewhereReadsTheSame) {
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    HKEY other = reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\elsewhere");
    ASSERT_NE(other, nullptr);
    const std::u16string stored = Stored(u"token");
    // The plain setter copies the sealed text as it stands. It must still open under another key
    // and value name, so neither may be bound into the seal.
    ASSERT_TRUE(reg_setstringW(other, u"renamed", stored.c_str()));
    WCHAR* text = nullptr;
    ASSERT_TRUE(reg_getstringW(other, u"renamed", &text, 0));
    EXPECT_EQ(std::u16string(text), kPlain);
    reg_free(text);
    reg_closekeyW(other);
}

TEST_F(MachineProtection, ADamagedStoredFormIsRefused) {
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    std::u16string stored = Stored(u"token");
    std::u16string flipped = stored;
    // The middle lies past the prefix, and the new digit is still valid hex, so the refusal has to
    // come from the changed content.
    char16_t& digit = flipped[flipped.size() / 2];
    digit = digit == u'0' ? u'1' : u'0';
    // Cutting two digits removes one whole byte, so the digit count stays even. The 56 zeros are
    // 28 zero bytes without the KVK1 head. Keyed(40, 80) has 72 bytes after its 8-byte head, 40
    // for the key and 32 behind it, so its lengths add up and only the blob is wrong.
    struct Case {
        const char* what;
        std::u16string data;
    } cases[] = {
        {"a changed digit", flipped},
        {"cut short", stored.substr(0, stored.size() - 2)},
        {"no DPAPI blob", u"KVPROT1:" + std::u16string(56, u'0')},
        {"a sealed key longer than the text", u"KVPROT1:" + Hex(Keyed(0xFFFFFFF0u, 40))},
        {"a sealed key with no cipher text after it", u"KVPROT1:" + Hex(Keyed(40, 40))},
        {"a sealed key that is no DPAPI blob", u"KVPROT1:" + Hex(Keyed(40, 80))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(u"damaged", c.data);
        EXPECT_EQ(Read(u"damaged"), u"(failed)");
    }
}

// Earlier versions stored the DPAPI blob of the text itself: such a value still reads, and
// writing the same text again keeps it.
TEST_F(MachineProtection, ATextSealedByAnEarlierVersionStillOpens) {
    const std::u16string plain = kPlain;
    char label[] = "kvconfig-protected-string-v1";
    DATA_BLOB in{static_cast<DWORD>(plain.size() * 2),
                 reinterpret_cast<BYTE*>(const_cast<char16_t*>(plain.data()))};
    // DPAPI opens a blob only with the entropy it was sealed with, so these bytes must match
    // exactly; the terminator is left out.
    DATA_BLOB entropy{static_cast<DWORD>(sizeof(label) - 1), reinterpret_cast<BYTE*>(label)};
    DATA_BLOB out{0, nullptr};
    ASSERT_TRUE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr,
                                 CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out));
    const std::u16string earlier =
        u"KVPROT1:" + Hex(std::vector<BYTE>(out.pbData, out.pbData + out.cbData));
    LocalFree(out.pbData);
    Store(u"earlier", earlier);
    EXPECT_TRUE(reg_is_encrypted_valueW(key, u"earlier"));
    EXPECT_EQ(Read(u"earlier"), kPlain);
    ASSERT_TRUE(reg_setstring_encW(key, u"earlier", kPlain));
    EXPECT_EQ(Stored(u"earlier"), earlier);
    // A blob of the same text under another label is not one of ours.
    char other[] = "kvconfig-protected-key-v1";
    // Only the entropy changes. The next call overwrites out, which is why the first blob is freed
    // before this point.
    entropy = DATA_BLOB{static_cast<DWORD>(sizeof(other) - 1), reinterpret_cast<BYTE*>(other)};
    ASSERT_TRUE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr,
                                 CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out));
    Store(u"other", u"KVPROT1:" + Hex(std::vector<BYTE>(out.pbData, out.pbData + out.cbData)));
    LocalFree(out.pbData);
    EXPECT_EQ(Read(u"other"), u"(failed)");
}

}  // namespace
