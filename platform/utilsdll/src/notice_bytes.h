// The change notice as it travels to the client's service, the same on every platform:
// little-endian u32 message, u32 code, u32 session, u64 arg1, u32 arg2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

namespace utilsdll {

constexpr size_t kNoticeBytes = 24;

inline void PutLittleEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void EncodeNotice(uint8_t (&notice)[kNoticeBytes], DWORD message, DWORD code, DWORD session,
                         ULONG_PTR arg1, DWORD arg2) {
    PutLittleEndian(notice + 0, message, 4);
    PutLittleEndian(notice + 4, code, 4);
    PutLittleEndian(notice + 8, session, 4);
    PutLittleEndian(notice + 12, static_cast<uint64_t>(arg1), 8);
    PutLittleEndian(notice + 20, arg2, 4);
}

}  // namespace utilsdll
