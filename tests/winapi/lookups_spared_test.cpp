// What the store answers without looking a subkey or a value up in its file, counted by its own
// figures of lookups: a name below a key made in the open transaction that was not made there,
// a value of such a key that was not written there, and a path walked before an import that
// makes more new keys than the table of walked paths holds.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

// A key "old" made before the open transaction, and a key "made" in it.
class KeyMadeInTransaction : public StoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\old", &old), ERROR_SUCCESS);
        ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made", &made), ERROR_SUCCESS);
    }
    void TearDown() override { RollbackTransaction(); }  // when the case stopped inside it

    Key old;
    Key made;
};

TEST_F(KeyMadeInTransaction, NamesBelowItAreKnownMissingWithoutALookup) {
    uint64_t before = KvRegSubkeyLookups();
    Key key;
    EXPECT_EQ(Open(made.get(), u"missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Create(made.get(), u"a\\b", &key), ERROR_SUCCESS);
    EXPECT_EQ(Open(made.get(), u"a\\missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegSubkeyLookups() - before, 0u);

    // Below a key that was there before the transaction, a name is looked up.
    before = KvRegSubkeyLookups();
    EXPECT_EQ(Open(old.get(), u"missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegSubkeyLookups() - before, 1u);

    // After the commit the key is like any other.
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    before = KvRegSubkeyLookups();
    EXPECT_EQ(Open(made.get(), u"missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegSubkeyLookups() - before, 1u);
    ASSERT_EQ(Open(made.get(), u"a\\b", KEY_READ, &key), ERROR_SUCCESS);
}

TEST_F(KeyMadeInTransaction, ItsValuesAreKnownMissingWithoutALookup) {
    DWORD type = 0;
    std::string bytes;
    uint64_t before = KvRegValueLookups();
    EXPECT_EQ(GetBytes(made.get(), u"missing", &type, &bytes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegValueLookups() - before, 0u);

    // A value written to it is looked up, and found, in any case of its name.
    ASSERT_EQ(SetString(made.get(), u"Set", u"text"), ERROR_SUCCESS);
    ASSERT_EQ(GetBytes(made.get(), u"sET", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(SzText(bytes), u"text");

    // The values of a key that was there before the transaction are looked up.
    before = KvRegValueLookups();
    EXPECT_EQ(GetBytes(old.get(), u"missing", &type, &bytes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegValueLookups() - before, 1u);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);

    // After the commit the key is like any other.
    before = KvRegValueLookups();
    EXPECT_EQ(GetBytes(made.get(), u"missing", &type, &bytes), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KvRegValueLookups() - before, 1u);
}

TEST_F(StoreTest, APathWalkedBeforeStaysKnownAcrossAnImportOfManyNewKeys) {
    const char16_t* walked = u"software\\kvtest\\walked\\a\\b";
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, walked, &key), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, walked, KEY_READ, &key), ERROR_SUCCESS);
    uint64_t before = KvRegSubkeyLookups();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, walked, KEY_READ, &key), ERROR_SUCCESS);
    ASSERT_EQ(KvRegSubkeyLookups() - before, 0u);

    // More new keys than the table of walked paths holds, each made from the root as an import
    // makes its keys; none of them is walked again.
    RollbackAtExit rollback;
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    for (int i = 0; i < 20000; ++i) {
        const std::u16string path = u"software\\kvtest\\many\\k" + U16(std::to_string(i));
        Key made;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path.c_str(), &made), ERROR_SUCCESS);
    }
    before = KvRegSubkeyLookups();
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, walked, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(KvRegSubkeyLookups() - before, 0u);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
}

}  // namespace
}  // namespace kvtest
