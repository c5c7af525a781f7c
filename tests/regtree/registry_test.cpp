/*
 * Drives kv::CRegistry through path resolution, the key stack, read-only refusal, value conversion
 * and closing. The fixture seeds marker values with the raw Win32 helpers, and the tests act
 * through the class and read back either through it or through those helpers, so that a mistake
 * made alike in its reading and writing can still show. The first constructor argument chooses the
 * root, true for HKEY_LOCAL_MACHINE and false for HKEY_CURRENT_USER, and the second makes the
 * object read-only.
 */
#include "regtree/registry.h"

#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "regtree/registry_probe.h"
#include "support/scratch_store.h"

namespace {

using kv::CRegistry;
using regtest::KeyExists;
using regtest::ReadRaw;
using regtest::WriteRaw;

// Three keys that a wrong resolution would confuse, each with a marker naming its own path.
class RegistryTest : public kvtest::StoreTest {
protected:
    // With both a\b and a\a\b present, opening a\b from the current key a succeeds whether the
    // path is taken from that key or from the root, and the marker tells which of the two
    // happened.
    void SetUp() override {
        for (const char16_t* path : {u"a", u"a\\b", u"a\\a\\b"})
            WriteRaw(path, u"marker", regtest::Sz(path));
    }

    // A failed GetString leaves its output alone, so a key without a marker gives the placeholder
    // and not an empty text.
    static std::u16string Marker(CRegistry& registry) {
        std::u16string text = u"<none>";
        registry.GetString(u"marker", text);
        return text;
    }
};

TEST_F(RegistryTest, OpenResolvesBelowTheCurrentKey) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    EXPECT_EQ(Marker(registry), u"a");
    ASSERT_TRUE(registry.Open(u"a\\b"));
    EXPECT_EQ(Marker(registry), u"a\\a\\b");
}

TEST_F(RegistryTest, OpenDropsOneTrailingBackslash) {
    struct Case {
        const char16_t* path;
        const char16_t* reached;
    };
    const Case cases[] = {
        {u"a", u"a"},
        {u"a\\", u"a"},
        {u"a\\b", u"a\\b"},
        {u"a\\b\\", u"a\\b"},
    };
    // A new object for each path, since a second Open on the same one would resolve below the key
    // opened first.
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::U8(c.path));
        CRegistry registry(true, true);
        ASSERT_TRUE(registry.Open(c.path));
        EXPECT_EQ(Marker(registry), c.reached);
    }
}

TEST_F(RegistryTest, CreateMakesEveryLevelBelowTheCurrentKey) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    // Neither level exists yet. The value must turn up in a\new\deeper, and a key called new at
    // the root would mean that the current key had been ignored.
    ASSERT_TRUE(registry.Create(u"new\\deeper\\"));
    ASSERT_TRUE(registry.SetDWORD(u"n", 5));
    EXPECT_EQ(ReadRaw(u"a\\new\\deeper", u"n"), regtest::Dword(5));
    EXPECT_FALSE(KeyExists(u"new"));
}

TEST_F(RegistryTest, FailedOpenKeepsTheCurrentKey) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    HKEY before = registry.GetKey();
    EXPECT_FALSE(registry.Open(u"missing"));
    // Checked before Marker makes another registry call, so that the code belongs to the failed
    // Open.
    EXPECT_EQ(registry.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(registry.GetKey(), before);
    EXPECT_EQ(Marker(registry), u"a");
}

TEST_F(RegistryTest, PopKeyReturnsToTheSavedKey) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    HKEY outer = registry.GetKey();
    // Saving a key leaves it current, so the next Open still resolves below a and reaches a\a\b.
    registry.PushKey();
    ASSERT_TRUE(registry.Open(u"a\\b"));
    EXPECT_NE(registry.GetKey(), outer);
    EXPECT_EQ(Marker(registry), u"a\\a\\b");
    registry.PopKey();
    EXPECT_EQ(registry.GetKey(), outer);
    EXPECT_EQ(Marker(registry), u"a");
}

TEST_F(RegistryTest, PushThenPopKeepsTheCurrentKeyOpen) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    HKEY current = registry.GetKey();
    // The saved and the current key are the same handle here. A PopKey that closed the current key
    // without comparing the two would give back a closed handle, and the read and write below
    // would fail.
    registry.PushKey();
    registry.PopKey();
    EXPECT_EQ(registry.GetKey(), current);
    // Still usable: it was not closed.
    EXPECT_EQ(Marker(registry), u"a");
    EXPECT_TRUE(registry.SetDWORD(u"n", 1));
}

TEST_F(RegistryTest, PopKeyOnAnEmptyStackIsAUsageError) {
    CRegistry registry(true, false);
    EXPECT_THROW(registry.PopKey(), std::out_of_range);
    // A push with no key open still makes an entry, so one pop succeeds and the next one throws.
    registry.PushKey();
    registry.PopKey();
    EXPECT_THROW(registry.PopKey(), std::out_of_range);
}

TEST_F(RegistryTest, ReadOnlyObjectWritesNothing) {
    const regtest::TreeSnapshot before = regtest::Snapshot(u"a");
    struct Write {
        const char* what;
        std::function<bool(CRegistry&)> call;
    };
    const Write writes[] = {
        {"Create", [](CRegistry& r) { return r.Create(u"new"); }},
        {"SetString", [](CRegistry& r) { return r.SetString(u"marker", u"changed", 0); }},
        {"SetString protected", [](CRegistry& r) { return r.SetString(u"s", u"changed", 1); }},
        {"SetDWORD", [](CRegistry& r) { return r.SetDWORD(u"marker", 1); }},
    };
    for (const Write& write : writes) {
        SCOPED_TRACE(write.what);
        // Refusal must not depend on a current key: one object has none and would work from the
        // root, the other stands at a.
        CRegistry atRoot(true, true);
        EXPECT_FALSE(write.call(atRoot));
        CRegistry below(true, true);
        ASSERT_TRUE(below.Open(u"a"));
        EXPECT_FALSE(write.call(below));
    }
    // The snapshot covers the tree of a alone; a Create from the root would leave its key outside
    // it.
    EXPECT_FALSE(KeyExists(u"new"));
    EXPECT_EQ(regtest::Snapshot(u"a"), before);
}

TEST_F(RegistryTest, ReadOnlyDeleteValueIsDeniedByTheRegistry) {
    CRegistry registry(true, true);
    ASSERT_TRUE(registry.Open(u"a"));
    EXPECT_FALSE(registry.DeleteValue(u"marker"));
    // The code lets a caller tell a refused deletion from a missing value, which gives
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(registry.LastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Marker(registry), u"a");
}

TEST_F(RegistryTest, FailedReadsLeaveTheOutputsAlone) {
    WriteRaw(u"a", u"number", regtest::Dword(3));
    WriteRaw(u"a", u"long", regtest::Binary(std::string(8, '\x11')));
    CRegistry registry(true, true);
    ASSERT_TRUE(registry.Open(u"a"));
    // The value called number exists but is a REG_DWORD, so a wrong type has to spare the output
    // just as a missing value does.
    for (const char16_t* name : {u"missing", u"number"}) {
        SCOPED_TRACE(kvtest::U8(name));
        std::u16string text = u"keep";
        EXPECT_FALSE(registry.GetString(name, text));
        EXPECT_EQ(text, u"keep");
    }
    for (const char16_t* name : {u"missing", u"long"}) {
        SCOPED_TRACE(kvtest::U8(name));
        uint32_t number = 7;
        EXPECT_FALSE(registry.GetDWORD(name, number));
        EXPECT_EQ(number, 7u);
    }
    // Asked once more by itself so that the error code belongs to this read: the value is there,
    // but its eight bytes do not fit into four.
    uint32_t number = 0;
    EXPECT_FALSE(registry.GetDWORD(u"long", number));
    EXPECT_EQ(registry.LastError(), ERROR_MORE_DATA);
}

TEST_F(RegistryTest, GetDWORDTakesUpToFourBytesOfAnyType) {
    struct Case {
        const char* what;
        regtest::RawValue stored;
        uint32_t expected;
    };
    // The bytes count from the lowest up whatever the stored type: 01 02 gives 0x0201, and the
    // string a begins with 61 00, which gives 0x61.
    const Case cases[] = {
        {"dword", regtest::Dword(0xFFFFFFFFu), 0xFFFFFFFFu},
        {"two binary bytes", regtest::Binary("\x01\x02"), 0x0201u},
        {"four binary bytes", regtest::Binary("\x78\x56\x34\x12"), 0x12345678u},
        {"one-character string", regtest::Sz(u"a"), 0x61u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteRaw(u"a", u"v", c.stored);
        CRegistry registry(true, true);
        ASSERT_TRUE(registry.Open(u"a"));
        uint32_t number = 0;
        EXPECT_TRUE(registry.GetDWORD(u"v", number));
        EXPECT_EQ(number, c.expected);
    }
}

TEST_F(RegistryTest, SetStringPlainOrProtectedReadsBackTheSameText) {
    struct Case {
        uint32_t protect;
        std::u16string text;
    };
    // The literal is split after \xA9 because a hex escape takes in every hex digit that follows,
    // and the c of the next letters would be one.
    const Case cases[] = {
        {0, u"plain text"},
        {1, kvtest::U16("s\xC3\xA9"
                        "cret \xE2\x82\xAC")},
        {1, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::U8(c.text));
        CRegistry registry(true, false);
        ASSERT_TRUE(registry.Open(u"a"));
        ASSERT_TRUE(registry.SetString(u"s", c.text, c.protect));
        EXPECT_EQ(registry.LastError(), ERROR_SUCCESS);
        std::u16string read;
        EXPECT_TRUE(registry.GetString(u"s", read));
        EXPECT_EQ(read, c.text);
        std::optional<regtest::StringRead> stored = regtest::ReadString(u"a", u"s");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->encrypted, c.protect != 0);
        std::optional<regtest::RawValue> raw = ReadRaw(u"a", u"s");
        ASSERT_TRUE(raw);
        // Protection does not show in the type, which is REG_SZ either way; it has to be asked for
        // separately.
        EXPECT_EQ(raw->type, REG_SZ);
        // An empty text is left out because searching for an empty pattern finds it at position 0,
        // which would fail the check.
        if (c.protect != 0 && !c.text.empty()) {
            EXPECT_EQ(raw->bytes.find(regtest::WideBytes(c.text)), std::string::npos);
        }
    }
}

TEST_F(RegistryTest, SetDWORDWritesFourLittleEndianBytes) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    ASSERT_TRUE(registry.SetDWORD(u"n", 0x12345678u));
    // Compared as raw bytes, 78 56 34 12, since reading back by GetDWORD would hide a byte order
    // that is wrong on both sides.
    EXPECT_EQ(ReadRaw(u"a", u"n"), regtest::Dword(0x12345678u));
}

TEST_F(RegistryTest, ValueExistsAndDeleteValue) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    EXPECT_TRUE(registry.ValueExists(u"marker"));
    EXPECT_TRUE(registry.DeleteValue(u"marker"));
    EXPECT_FALSE(registry.ValueExists(u"marker"));
    EXPECT_EQ(registry.LastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(registry.DeleteValue(u"marker"));
    EXPECT_EQ(registry.LastError(), ERROR_FILE_NOT_FOUND);
    // The value of the same name in the subkey has to survive the deletion in its parent.
    EXPECT_EQ(ReadRaw(u"a\\b", u"marker"), regtest::Sz(u"a\\b"));
}

TEST_F(RegistryTest, RootIsChosenAtConstruction) {
    {
        CRegistry user(false, false);
        ASSERT_TRUE(user.Create(u"only_user"));
        ASSERT_TRUE(user.SetDWORD(u"n", 1));
    }
    EXPECT_TRUE(KeyExists(u"only_user", HKEY_CURRENT_USER));
    EXPECT_FALSE(KeyExists(u"only_user", HKEY_LOCAL_MACHINE));
    CRegistry user(false, true);
    // The key a is seeded under HKEY_LOCAL_MACHINE, so this failure shows that there is no
    // fallback from the user's root to the machine's.
    EXPECT_FALSE(user.Open(u"a"));
}

TEST_F(RegistryTest, CloseLeavesNoCurrentKey) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    registry.Close();
    EXPECT_EQ(registry.GetKey(), nullptr);
    registry.Close();
    // The key b exists below a but not at the root, so this Open would succeed if the closed key
    // still served as the starting point.
    EXPECT_FALSE(registry.Open(u"b"));
}

}  // namespace
