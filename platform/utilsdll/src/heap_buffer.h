// Buffers from the C heap, the kind the library hands out and reg_free releases.
#pragma once

#include <cstdlib>
#include <memory>

namespace utilsdll {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using HeapPtr = std::unique_ptr<T, FreeDeleter>;

// count elements of T from malloc, zero-filled; empty on overflow or when memory is short.
template <typename T>
HeapPtr<T> HeapAlloc(size_t count) {
    if (count == 0)
        count = 1;
    return HeapPtr<T>(static_cast<T*>(std::calloc(count, sizeof(T))));
}

}  // namespace utilsdll
