// The thread's last error and the process identity functions.
#include <unistd.h>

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

TEST(Process, IdAndSession) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    DWORD session = 99;
    EXPECT_EQ(ProcessIdToSessionId(GetCurrentProcessId(), &session), TRUE);
    EXPECT_EQ(session, 1u);
    session = 99;
    EXPECT_EQ(ProcessIdToSessionId(1, &session), TRUE);
    EXPECT_EQ(session, 1u);
    SetLastError(0);
    EXPECT_EQ(ProcessIdToSessionId(GetCurrentProcessId(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace kvtest
