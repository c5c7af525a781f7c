// Protected registry strings on Windows (DPAPI, machine scope): never in the clear, the same
// text wherever the stored form is copied on this machine, refused when damaged.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

constexpr char16_t kKey[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
constexpr char16_t kPlain[] = u"S\u00e9cret \u20ac \U0001F600";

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
        DWORD bytes = sizeof(data) - sizeof(char16_t);
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ)
            return u"(unreadable)";
        return std::u16string(data);
    }
    std::u16string Read(const char16_t* name) {
        WCHAR* text = nullptr;
        if (!reg_getstringW(key, name, &text, 0))
            return u"(failed)";
        std::u16string out(text);
        reg_free(text);
        return out;
    }
    void Store(const char16_t* name, const std::u16string& data) {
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
    EXPECT_EQ(stored.find_first_not_of(u"0123456789ABCDEF", 8), std::u16string::npos);
    EXPECT_TRUE(reg_is_encrypted_valueW(key, u"token"));
    EXPECT_EQ(Read(u"token"), kPlain);
    ASSERT_TRUE(reg_setstring_encW(key, u"empty", u""));
    EXPECT_EQ(Read(u"empty"), u"");
}

TEST_F(MachineProtection, ACopyElsewhereReadsTheSame) {
    ASSERT_TRUE(reg_setstring_encW(key, u"token", kPlain));
    HKEY other = reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\elsewhere");
    ASSERT_NE(other, nullptr);
    const std::u16string stored = Stored(u"token");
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
    char16_t& digit = flipped[flipped.size() / 2];
    digit = digit == u'0' ? u'1' : u'0';
    struct Case {
        const char* what;
        std::u16string data;
    } cases[] = {
        {"a changed digit", flipped},
        {"cut short", stored.substr(0, stored.size() - 2)},
        {"no DPAPI blob", u"KVPROT1:" + std::u16string(56, u'0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store(u"damaged", c.data);
        EXPECT_EQ(Read(u"damaged"), u"(failed)");
    }
}

}  // namespace
