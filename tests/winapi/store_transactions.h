// Write transactions in the cases that run on both OSes. On Linux they are the store's own. The
// real registry has none (the library's transaction scope does nothing on Windows), so there
// Begin and Commit succeed and do nothing, and a case shows what a caller sees without one; a
// case that rolls back tests the Linux store and says so.
#pragma once

#include <gtest/gtest.h>

// On Linux: the store's transaction calls, with the library's transaction scope.
#include "platform/registry_transaction.h"
#include "registry_test_support.h"
#include "support/scratch_store.h"

namespace kvtest {

inline LSTATUS BeginTransaction() {
#ifdef _WIN32
    return ERROR_SUCCESS;
#else
    return KvRegBeginTransaction();
#endif
}

inline LSTATUS CommitTransaction() {
#ifdef _WIN32
    return ERROR_SUCCESS;
#else
    return KvRegCommitTransaction();
#endif
}

// On Windows there is nothing to take back: ERROR_INVALID_FUNCTION, as the store answers when
// no transaction is open.
inline LSTATUS RollbackTransaction() {
#ifdef _WIN32
    return ERROR_INVALID_FUNCTION;
#else
    return KvRegRollbackTransaction();
#endif
}

// A case that stops inside its transaction leaves none open for the next one.
struct RollbackAtExit {
    ~RollbackAtExit() { RollbackTransaction(); }
};

// A key software\kvtest holding the value "before" and the subkey "old", for cases that change
// both; no case may leave a transaction open for the next one.
class TransactionTest : public StoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest", &root), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(root.get(), u"before", 1), ERROR_SUCCESS);
        ASSERT_EQ(Create(root.get(), u"old", &old), ERROR_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(RollbackTransaction(), ERROR_INVALID_FUNCTION); }

    Key root;
    Key old;
};

}  // namespace kvtest
