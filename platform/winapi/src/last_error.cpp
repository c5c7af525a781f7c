// The calling thread's last error.
#include "winapi/winapi.h"

namespace {
thread_local DWORD t_lastError = 0;
}

extern "C" {

DWORD GetLastError(void) {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

}  // extern "C"
