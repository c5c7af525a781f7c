// Reading a key's values and subkeys by index in the registry's own enumeration order, with
// buffers that grow to what the registry reports instead of a guessed size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "wide.h"

namespace kvtool {

constexpr DWORD kMaxKeyNameChars = 16384;  // 16383 and the terminating zero
constexpr size_t kMaxValueDataBytes = size_t(1) << 30;

// One value at a time; its name and data stay valid until the next Read.
class ValueReader {
public:
    // The value at index: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS after the last, or the failure.
    LSTATUS Read(HKEY key, DWORD index) {
        for (;;) {
            m_name_chars = kMaxKeyNameChars;
            m_type = REG_NONE;
            m_size = static_cast<DWORD>(m_data.size());
            LSTATUS status = RegEnumValueW(key, index, WinBuffer(m_name), &m_name_chars, nullptr,
                                           &m_type, m_data.data(), &m_size);
            if (status == ERROR_MORE_DATA && m_data.size() < kMaxValueDataBytes) {
                m_data.resize(std::max<size_t>(m_size, m_data.size() * 2));
                continue;  // the same index again, with room for its data
            }
            return status;
        }
    }

    // Reads every value of key in order and hands each to visit: ERROR_SUCCESS after the last,
    // or the first failure.
    template <class Visit>
    LSTATUS ForEach(HKEY key, Visit visit) {
        for (DWORD index = 0;; ++index) {
            LSTATUS status = Read(key, index);
            if (status == ERROR_NO_MORE_ITEMS)
                return ERROR_SUCCESS;
            if (status != ERROR_SUCCESS)
                return status;
            visit(*this);
        }
    }

    std::u16string Name() const { return m_name.substr(0, m_name_chars); }
    DWORD Type() const { return m_type; }
    const BYTE* Data() const { return m_data.data(); }
    DWORD Size() const { return m_size; }

private:
    std::u16string m_name = std::u16string(kMaxKeyNameChars, u'\0');
    std::vector<BYTE> m_data = std::vector<BYTE>(4096);
    DWORD m_name_chars = 0;
    DWORD m_type = REG_NONE;
    DWORD m_size = 0;
};

// The name of the subkey at index into name: ERROR_SUCCESS, ERROR_NO_MORE_ITEMS after the last,
// or the failure. buffer is the room the names are read into, kept between the calls.
inline LSTATUS SubkeyName(HKEY key, DWORD index, std::u16string& buffer, std::u16string& name) {
    if (buffer.empty())
        buffer.assign(256, u'\0');
    for (;;) {
        DWORD name_chars = static_cast<DWORD>(buffer.size());
        LSTATUS status = RegEnumKeyExW(key, index, WinBuffer(buffer), &name_chars, nullptr, nullptr,
                                       nullptr, nullptr);
        if (status == ERROR_MORE_DATA && buffer.size() < kMaxKeyNameChars) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status == ERROR_SUCCESS)
            name = buffer.substr(0, name_chars);
        return status;
    }
}

}  // namespace kvtool
