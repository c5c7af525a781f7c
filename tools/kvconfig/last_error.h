// The calling thread's last error around a library call: cleared before an import and read right
// after it.
#pragma once

#include <cstdint>

#include "kvconfigd.h"
#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace kvtool {

inline void ClearLastError() {
#ifdef _WIN32
    SetLastError(0);
#else
    KvSetLastError(0);
#endif
}

inline uint32_t ReadLastError() {
#ifdef _WIN32
    return GetLastError();
#else
    return KvGetLastError();
#endif
}

}  // namespace kvtool
