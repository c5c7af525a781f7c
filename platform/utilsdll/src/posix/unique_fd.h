// An owned file descriptor: closed when its owner goes away (handles/unique_any.h).
#pragma once

#include <unistd.h>

#include "handles/unique_any.h"

namespace utilsdll {

struct FdClose {
    void operator()(int fd) const { close(fd); }
};
struct FdEmpty {
    static int Empty() { return -1; }
    static bool Holds(int fd) { return fd >= 0; }
};
using UniqueFd = handles::UniqueAny<int, FdClose, FdEmpty>;

// Closes fd now, reporting whether that worked (a write can fail at close).
inline bool CloseReporting(UniqueFd& fd) {
    const int raw = fd.Release();
    return raw < 0 || close(raw) == 0;
}

}  // namespace utilsdll
