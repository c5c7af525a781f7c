// Inside a transaction the store answers from what it already knows of a key (its row, the paths
// that reached it, the keys it made itself) instead of looking again. Each case below changes the
// keys between a first walk and a second one in the same transaction, or just after it: the second
// walk, a handle kept from the first and a key made again must all see the keys that are there now.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "marked_keys.h"
#include "other_process.h"
#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace kvtest {
namespace {

constexpr const char16_t* kTop = u"software\\kvtest\\known";
constexpr const char16_t* kMiddle = u"software\\kvtest\\known\\a";
constexpr const char16_t* kLeaf = u"software\\kvtest\\known\\a\\b";

KVTEST_OTHER_PROCESS_BODY(RemakeKnownTree) {
    return RemakeMarked(kTop, kLeaf);
}

struct KnownChange {
    const char* what;
    bool inTransaction;            // the change runs before the transaction ends
    std::function<void()> change;  // after the leaf was made and opened, with a handle kept
    const char16_t* leafMark;      // what the leaf's path reads afterwards
    bool handleStillWorks;         // whether the handle kept from before can still write
};

void PrintTo(const KnownChange& change, std::ostream* out) {
    *out << change.what;
}

class KnownKeys : public StoreTest, public ::testing::WithParamInterface<KnownChange> {};

TEST_P(KnownKeys, LaterWalksAndKeptHandlesSeeTheKeysThatAreThereNow) {
    const KnownChange& c = GetParam();
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key leaf;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLeaf, &leaf, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    ASSERT_EQ(SetString(leaf.get(), u"mark", u"first"), ERROR_SUCCESS);
    // Made again and opened inside the transaction: the same key.
    Key again;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLeaf, &again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"first");
    if (c.inTransaction) {
        c.change();
        EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), c.leafMark) << "inside the transaction";
    }
    EXPECT_EQ(CommitTransaction(), ERROR_SUCCESS);
    if (!c.inTransaction)
        c.change();
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), c.leafMark);
    const LSTATUS kept = SetDword(leaf.get(), u"later", 1);
    EXPECT_EQ(kept, c.handleStillWorks ? ERROR_SUCCESS : ERROR_KEY_DELETED) << kept;
}

const KnownChange kChanges[] = {
    {"nothing", true, [] {}, u"first", true},
    {"the leaf deleted", true, [] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf)); }, u"<missing>",
     false},
    {"the leaf deleted and made again (its row may be handed out again)", true,
     [] {
         RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf));
         MakeMarked(kLeaf, u"second");
     },
     u"second", false},
    {"a key on the way deleted with its tree, then a deeper path made through it", true,
     [] {
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kMiddle));
         MakeMarked(u"software\\kvtest\\known\\a\\b\\c", u"deeper");
         // The levels were made anew: the leaf has no mark, its new subkey has.
         EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, u"software\\kvtest\\known\\a\\b\\c"), u"deeper");
     },
     u"<no mark>", false},
    {"the contents of a key on the way emptied", true,
     [] {
         Key top;
         ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kTop, KEY_ALL_ACCESS, &top), ERROR_SUCCESS);
         ASSERT_EQ(RegDeleteTreeW(top.get(), nullptr), ERROR_SUCCESS);
     },
     u"<missing>", false},
    {"the tree deleted and made again by another process after the commit", false,
     [] { EXPECT_EQ(InOtherProcess("RemakeKnownTree"), 0); }, u"from child", false},
};

INSTANTIATE_TEST_SUITE_P(Changes, KnownKeys, ::testing::ValuesIn(kChanges));

// A transaction that made keys and rolled back: the keys are gone for every walk and handle, and
// made again they are new keys.
TEST_F(StoreTest, KeysMadeInARolledBackTransactionAreGoneForLaterWalks) {
    KVTEST_LINUX_ONLY("the Linux store's rollback; the registry has no transactions");
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key leaf;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLeaf, &leaf), ERROR_SUCCESS);
    ASSERT_EQ(SetString(leaf.get(), u"mark", u"rolled back"), ERROR_SUCCESS);
    ASSERT_EQ(RollbackTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"<missing>");
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kTop), u"<missing>");
    EXPECT_EQ(SetDword(leaf.get(), u"later", 1), ERROR_KEY_DELETED);

    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    DWORD disposition = 0;
    Key made;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kLeaf, &made, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"<no mark>");
    EXPECT_EQ(SetDword(leaf.get(), u"later", 1), ERROR_KEY_DELETED);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    Key top;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kTop, KEY_READ, &top), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(top.get()), std::vector<std::u16string>{u"a"});
}

}  // namespace
}  // namespace kvtest
