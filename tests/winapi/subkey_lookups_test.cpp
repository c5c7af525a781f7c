// What the store answers without looking a subkey up in its file, counted by its own figure of
// lookups: a name below a key made in the open transaction that was not made there, and a
// path walked before an import that makes more new keys than the table of walked paths holds.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

TEST_F(StoreTest, NamesBelowAKeyMadeInTheTransactionAreKnownMissingWithoutALookup) {
    Key old;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\old", &old), ERROR_SUCCESS);
    RollbackAtExit rollback;
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key made;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made", &made), ERROR_SUCCESS);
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
