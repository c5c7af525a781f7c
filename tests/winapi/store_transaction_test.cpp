// The store's transactions within one process: what lands on commit, what a rollback takes
// back, how nested levels combine, and how a transaction of one thread keeps other threads out.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

class StoreTransaction : public TransactionTest {
protected:
    // Writes a value, creates a key and deletes one: three kinds of change to take back.
    void ChangeThings() {
        ASSERT_EQ(SetDword(root.get(), u"inside", 2), ERROR_SUCCESS);
        Key made;
        ASSERT_EQ(Create(root.get(), u"made\\deep", &made), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(made.get(), u"v", 3), ERROR_SUCCESS);
        ASSERT_EQ(RegDeleteKeyW(root.get(), W(u"old")), ERROR_SUCCESS);
    }
    void ExpectChanged() {
        EXPECT_EQ(ValueNames(root.get()), (Names{u"before", u"inside"}));
        EXPECT_EQ(SubkeyNames(root.get()), Names{u"made"});
    }
    void ExpectUnchanged() {
        EXPECT_EQ(ValueNames(root.get()), Names{u"before"});
        EXPECT_EQ(SubkeyNames(root.get()), Names{u"old"});
        DWORD type;
        std::string data;
        EXPECT_EQ(GetBytes(old.get(), u"x", &type, &data), ERROR_FILE_NOT_FOUND);  // not 1018
    }
};

TEST_F(StoreTransaction, CommitLandsEverythingRollbackNothing) {
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    ChangeThings();
    ExpectChanged();  // seen inside the transaction, also through cached enumerations
    ASSERT_EQ(KvRegRollbackTransaction(), ERROR_SUCCESS);
    ExpectUnchanged();

    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    ChangeThings();
    ASSERT_EQ(KvRegCommitTransaction(), ERROR_SUCCESS);
    ExpectChanged();
    EXPECT_EQ(SetDword(old.get(), u"x", 1), ERROR_KEY_DELETED);
}

TEST_F(StoreTransaction, HandleToAKeyMadeInARolledBackTransactionFails) {
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    Key made;
    ASSERT_EQ(Create(root.get(), u"made", &made), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(made.get(), u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(KvRegRollbackTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(made.get(), u"v", 2), ERROR_KEY_DELETED);
    // The same name made again later is another key.
    Key again;
    ASSERT_EQ(Create(root.get(), u"made", &again), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(made.get(), u"v", 2), ERROR_KEY_DELETED);
}

struct NestingCase {
    const char* name;
    bool innerCommits;
    bool outerCommits;
    LSTATUS outerResult;
    bool lands;
};

class StoreNesting : public StoreTransaction, public ::testing::WithParamInterface<NestingCase> {};

// Only the outermost level reaches the store; a rolled-back inner level spoils the whole.
const NestingCase kNesting[] = {
    {"BothCommit", true, true, ERROR_SUCCESS, true},
    {"InnerRollsBack", false, true, ERROR_WRITE_FAULT, false},
    {"OuterRollsBack", true, false, ERROR_SUCCESS, false},
    {"BothRollBack", false, false, ERROR_SUCCESS, false},
};

TEST_P(StoreNesting, OutermostDecides) {
    const NestingCase& c = GetParam();
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root.get(), u"inside", 2), ERROR_SUCCESS);
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    ChangeThings();
    ASSERT_EQ(c.innerCommits ? KvRegCommitTransaction() : KvRegRollbackTransaction(),
              ERROR_SUCCESS);
    // The inner level's end changes nothing yet.
    EXPECT_EQ(SubkeyNames(root.get()), Names{u"made"});
    EXPECT_EQ(c.outerCommits ? KvRegCommitTransaction() : KvRegRollbackTransaction(),
              c.outerResult);
    if (c.lands)
        ExpectChanged();
    else
        ExpectUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Store, StoreNesting, ::testing::ValuesIn(kNesting),
                         [](const ::testing::TestParamInfo<NestingCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(StoreTransaction, StoreCannotChangeWhileATransactionIsOpen) {
    std::string path = KvRegStorePath();
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(KvRegUseStore(store.Dir().File("other.db").c_str()), ERROR_BUSY);
    EXPECT_EQ(std::string(KvRegStorePath()), path);
    ASSERT_EQ(KvRegRollbackTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(KvRegRollbackTransaction(), ERROR_INVALID_FUNCTION);
}

// A handle of a store that is no longer in use is refused, never read in the new store.
TEST_F(StoreTransaction, HandlesDoNotCrossToAnotherStore) {
    ASSERT_EQ(KvRegUseStore(store.Dir().File("other.db").c_str()), ERROR_SUCCESS);
    Key fresh;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest", &fresh), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(root.get(), u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ValueNames(fresh.get()), Names{});
    ASSERT_EQ(KvRegUseStore(store.StorePath().c_str()), ERROR_SUCCESS);
}

// A transaction belongs to the thread that began it: another thread's call waits for it to
// end, and is not taken back by its rollback.
TEST_F(StoreTransaction, OtherThreadsWaitForATransaction) {
    ASSERT_EQ(KvRegBeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root.get(), u"inside", 2), ERROR_SUCCESS);
    std::atomic<bool> written{false};
    LSTATUS otherResult = -1;
    std::thread other([&] {
        otherResult = SetDword(root.get(), u"from_other_thread", 3);
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(written.load());
    ASSERT_EQ(KvRegRollbackTransaction(), ERROR_SUCCESS);
    other.join();
    EXPECT_EQ(otherResult, ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(root.get()), (Names{u"before", u"from_other_thread"}));
}

}  // namespace
}  // namespace kvtest
