// Paths that were opened before and are opened again after the keys along them changed: the
// second open must reach the key that is there now, never one that went, whichever way the
// keys changed (deleted, made again, rolled back, changed by another process).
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

constexpr const char16_t* kTop = u"software\\kvtest\\paths";
constexpr const char16_t* kLeaf = u"software\\kvtest\\paths\\a\\b";

KVTEST_OTHER_PROCESS_BODY(RemakePathsTree) {
    return RemakeMarked(kTop, kLeaf);
}

struct PathChange {
    const char* what;
    std::function<void()> change;  // between the first open of kLeaf and the second
    const char16_t* expected;      // the mark the second open reads
    bool rollsBack = false;        // the change needs the Linux store's rollback
};

void PrintTo(const PathChange& change, std::ostream* out) {
    *out << change.what;
}

class ReopenedPaths : public StoreTest, public ::testing::WithParamInterface<PathChange> {};

TEST_P(ReopenedPaths, SecondOpenReachesTheKeyThatIsThereNow) {
    if (GetParam().rollsBack) {
        KVTEST_LINUX_ONLY("the Linux store's rollback; the registry has no transactions");
    }
    MakeMarked(kLeaf, u"first");
    ASSERT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"first");
    GetParam().change();
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), GetParam().expected) << GetParam().what;
    // The same path in other letter case reaches the same key.
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KVTEST\\Paths\\A\\B"), GetParam().expected);
}

const PathChange kChanges[] = {
    {"nothing", [] {}, u"first"},
    {"the key deleted", [] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf)); }, u"<missing>"},
    {"the key deleted and made again",
     [] {
         RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf));
         MakeMarked(kLeaf, u"second");
     },
     u"second"},
    {"a key on the way deleted with its tree and the path made again",
     [] {
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kTop));
         MakeMarked(kLeaf, u"second");
     },
     u"second"},
    {"the path made again in a transaction that was rolled back",
     [] {
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kTop));
         BeginTransaction();
         MakeMarked(kLeaf, u"rolled back");
         EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"rolled back");
         RollbackTransaction();
         // Rows of the rolled-back keys may be handed to keys made elsewhere now.
         MakeMarked(u"software\\kvtest\\elsewhere\\x\\y\\z", u"elsewhere");
     },
     u"<missing>", true},
    {"the key deleted and made again by another process",
     [] { EXPECT_EQ(InOtherProcess("RemakePathsTree"), 0); }, u"from child"},
};

INSTANTIATE_TEST_SUITE_P(Changes, ReopenedPaths, ::testing::ValuesIn(kChanges));

TEST_F(StoreTest, OneRelativePathFromTwoStartKeysReachesTwoKeys) {
    MakeMarked(u"software\\kvtest\\one\\same\\path", u"one");
    MakeMarked(u"software\\kvtest\\two\\same\\path", u"two");
    Key one;
    Key two;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\one", KEY_READ, &one), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\two", KEY_READ, &two), ERROR_SUCCESS);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(MarkAt(one.get(), u"same\\path"), u"one");
        EXPECT_EQ(MarkAt(two.get(), u"same\\path"), u"two");
    }
    // A start key that went and came again is another start key.
    one.Reset();
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(u"software\\kvtest\\one")), ERROR_SUCCESS);
    MakeMarked(u"software\\kvtest\\one\\same\\path", u"one again");
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\one", KEY_READ, &one), ERROR_SUCCESS);
    EXPECT_EQ(MarkAt(one.get(), u"same\\path"), u"one again");
}

}  // namespace
}  // namespace kvtest
