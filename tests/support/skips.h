// Cases that hold only where the platform has what they test: each says why it does not run,
// and the reason is printed with the skip.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace kvtest {

// True in a Windows program that Wine runs: its ntdll names Wine's version.
inline bool UnderWine() {
#ifdef _WIN32
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace kvtest

// In the Windows build: the case tests something only the Linux build has (a setting, a file,
// a POSIX call), and ends here as skipped.
#ifdef _WIN32
#define KVTEST_LINUX_ONLY(reason) GTEST_SKIP() << "Linux only: " << reason
#else
#define KVTEST_LINUX_ONLY(reason) static_cast<void>(0)
#endif

// Under Wine: the case holds on Windows, where Wine's implementation does otherwise.
#define KVTEST_NOT_UNDER_WINE(reason) \
    if (!::kvtest::UnderWine()) {     \
    } else                            \
        GTEST_SKIP() << "not under Wine: " << reason
