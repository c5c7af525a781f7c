// Writes through the registry calls inside a transaction (where the store has them): a call
// that fails spoils nothing of the others, and threads writing at once lose nothing.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

using RegistryWrites = TransactionTest;

TEST_F(RegistryWrites, FailedCallInsideATransactionSpoilsNothing) {
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root.get(), u"inside", 2), ERROR_SUCCESS);
    Key deep;
    // Gives "old" a subkey, which is what makes the RegDeleteKeyW below fail; without it the
    // delete could succeed.
    ASSERT_EQ(Create(root.get(), u"old\\child", &deep), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root.get(), W(u"old")), ERROR_ACCESS_DENIED);  // has a subkey
    EXPECT_EQ(RegDeleteValueW(root.get(), W(u"absent")), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    // "before" is not written in this test, so root must already hold it. The vectors compare in
    // order, so the enumeration order counts too.
    EXPECT_EQ(ValueNames(root.get()), (Names{u"before", u"inside"}));
    EXPECT_EQ(SubkeyNames(old.get()), Names{u"child"});
}

TEST_F(RegistryWrites, ThreadsWritingAtOnceLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while threads run; the rest can be references
        // since the joins come before those locals go.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kValues; ++i) {
                std::u16string name = U16("t" + std::to_string(t) + "_" + std::to_string(i));
                // True for i = 0, 10, ... 190: 20 of each thread's 200 writes get their own
                // transaction, mixed with plain writes on the same handle.
                bool nested = i % 10 == 0;
                if (nested && BeginTransaction() != ERROR_SUCCESS)
                    ++failures;
                if (SetDword(root.get(), name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
                    ++failures;
                if (nested && CommitTransaction() != ERROR_SUCCESS)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // Names run from t0_0 to t3_199 without repeats, so 4 * 200 + 1 = 801, the one being the value
    // root held beforehand.
    EXPECT_EQ(ValueNames(root.get()).size(), static_cast<size_t>(kThreads * kValues + 1));
}

}  // namespace
}  // namespace kvtest
