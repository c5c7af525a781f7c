// Process identity. Linux has no Windows sessions: every process is taken to run in session 1,
// the session of the interactive user on a desktop Windows.
#include <unistd.h>

#include "winapi/winapi.h"

namespace {
constexpr DWORD kUserSession = 1;
}

extern "C" {

DWORD GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

BOOL ProcessIdToSessionId(DWORD dwProcessId, DWORD* pSessionId) {
    (void)dwProcessId;
    if (pSessionId == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pSessionId = kUserSession;
    return TRUE;
}

}  // extern "C"
