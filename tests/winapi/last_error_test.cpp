// The last error belongs to the thread that set it.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace kvtest {
namespace {

// This thread's value is read before the join: on Windows the calls that start and join a
// thread may set it themselves.
TEST(LastError, BelongsToTheThread) {
    std::atomic<bool> otherHasSet{false};
    DWORD seenByOther = 99;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(87);
        otherHasSet = true;
    });
    SetLastError(5);
    while (!otherHasSet.load())
        std::this_thread::yield();
    EXPECT_EQ(GetLastError(), 5u);
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    SetLastError(0);
}

}  // namespace
}  // namespace kvtest
