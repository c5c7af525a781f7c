/*
 * Reads a value by asking for its size, then fetching it into a padded buffer, and measures the
 * text in the result.
 */
#include "registry_value.h"

#include <cstdint>

namespace utilsdll {

namespace {
// Rounds an odd size up and adds two zero characters.
constexpr uint64_t PaddedSize(DWORD size) {
    // Computed in 64 bits so that a size near the DWORD limit cannot wrap; 5 bytes give 6 + 4 =
    // 10.
    return (uint64_t{size} + 1) / 2 * 2 + 4;
}
constexpr int kAttempts = 8;  // the value may grow between the size query and the read
}  // namespace

bool ReadRawValue(HKEY key, const WCHAR* name, RawValue& value) {
    if (key == nullptr)
        return false;
    DWORD type = REG_NONE;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        HeapPtr<BYTE> data = HeapAlloc<BYTE>(PaddedSize(size));
        if (!data)
            return false;
        // The call is told size, not the padded room, so the padding stays beyond what it writes.
        DWORD got = size;
        LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, data.get(), &got);
        if (rc == ERROR_SUCCESS) {
            value.type = type;
            value.bytes = got;
            value.data = std::move(data);
            return true;
        }
        if (rc != ERROR_MORE_DATA)
            return false;
        // Takes the newly reported size, or grows by itself if that is no larger: 10 becomes 36.
        size = got > size ? got : size * 2 + 16;
    }
    return false;
}

size_t TextLength(const RawValue& value) {
    const WCHAR* text = reinterpret_cast<const WCHAR*>(value.data.get());
    // Division drops an odd last byte: 7 bytes hold 3 characters.
    size_t cch = value.bytes / sizeof(WCHAR);
    size_t n = 0;
    while (n < cch && text[n] != 0)
        ++n;
    return n;
}

}  // namespace utilsdll
