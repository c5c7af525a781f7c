// Writers in several processes at once on one registry: none of their writes is lost, none of
// them fails, and a reader meanwhile always lists a key to its end. On Linux each writer's
// rounds are transactions of the store, which must never report it busy; the registry of
// Windows has no transactions, and its writers write the same keys and values one by one.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_process.h"
#include "registry_test_support.h"
#include "store_processes.h"
#ifndef _WIN32
#include "winapi/store.h"
#endif

namespace kvtest {
namespace {

constexpr int kWriters = 2;
constexpr int kRounds = 150;
constexpr int kPerRound = 4;

// One writer (its number from OtherProcessNumber()): per round a key of its own and kPerRound
// values in the shared key. The result names the step that failed.
KVTEST_OTHER_PROCESS_BODY(WriteAtOnce) {
    const int w = OtherProcessNumber();
    for (int t = 0; t < kRounds; ++t) {
#ifndef _WIN32
        if (KvRegBeginTransaction() != ERROR_SUCCESS)
            return 2;
#endif
        Key shared;
        std::u16string own = U16("own_" + std::to_string(w) + "_" + std::to_string(t));
        Key mine;
        if (Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\shared", &shared) != ERROR_SUCCESS ||
            Create(HKEY_LOCAL_MACHINE, (u"software\\kvtest\\" + own).c_str(), &mine) !=
                ERROR_SUCCESS)
            return 3;
        for (int i = 0; i < kPerRound; ++i) {
            std::u16string name =
                U16("w" + std::to_string(w) + "_" + std::to_string(t) + "_" + std::to_string(i));
            if (SetDword(shared.get(), name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
                return 4;
        }
#ifndef _WIN32
        if (KvRegCommitTransaction() != ERROR_SUCCESS)
            return 5;
#endif
    }
    return 0;
}

TEST_F(StoreProcesses, WritersAtOnceLoseNothingAndSeeNoBusyStore) {
    OtherProcesses writers("WriteAtOnce", kWriters);
    ASSERT_TRUE(writers.Started());
    writers.Go();

    // Meanwhile this process reads: a listing always ends where the key's names end (on Linux:
    // it never finds the store busy either).
    Key shared;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\shared", &shared), ERROR_SUCCESS);
    std::vector<int> results;
    int reads = 0;
    while (!writers.Ended(results)) {
        LSTATUS end = 0;
        ValueNames(shared.get(), &end);
        ASSERT_EQ(end, ERROR_NO_MORE_ITEMS);
        ++reads;
    }
    for (int rc : results)
        EXPECT_EQ(rc, 0) << "a writer failed at step " << rc;
    EXPECT_GT(reads, 0);
    EXPECT_EQ(ValueNames(shared.get()).size(), static_cast<size_t>(kWriters * kRounds * kPerRound));
    EXPECT_EQ(SubkeyNames(root.get()).size(), static_cast<size_t>(kWriters * kRounds + 1));
}

}  // namespace
}  // namespace kvtest
