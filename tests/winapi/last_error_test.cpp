// The last error belongs to the thread that set it.
#include <thread>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace kvtest {
namespace {

TEST(LastError, BelongsToTheThread) {
    SetLastError(5);
    DWORD seenByOther = 99;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(87);
    });
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(GetLastError(), 5u);
    SetLastError(0);
}

}  // namespace
}  // namespace kvtest
