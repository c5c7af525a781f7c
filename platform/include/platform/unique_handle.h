// The owned Win32 handles and C streams: aliases of the one owner template (handles/unique_any.h).
#pragma once

#include <cstdio>

#include "handles/unique_any.h"
#include "platform/win32.h"

namespace platform {

using handles::UniqueAny;

// Registry keys of the Win32 API.
struct RegKeyClose {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueRegKey = UniqueAny<HKEY, RegKeyClose>;

// C streams; the standard streams, handed out for "-", stay open.
struct StreamClose {
    void operator()(std::FILE* file) const {
        if (file != stdin && file != stdout && file != stderr)
            std::fclose(file);
    }
};
using UniqueFile = UniqueAny<std::FILE*, StreamClose>;

#ifdef _WIN32
// Kernel handles (files, pipes, events): both of the API's "no handle" values are empty.
struct KernelHandleEmpty {
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool Holds(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
};
struct KernelHandleClose {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = UniqueAny<HANDLE, KernelHandleClose, KernelHandleEmpty>;
#endif

}  // namespace platform
