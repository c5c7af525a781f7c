// The process identity functions of the Linux build: the process id is the system's, and every
// process is in session 1.
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/win32.h"

namespace kvtest {
namespace {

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
