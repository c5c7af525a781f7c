// Conversions between UTF-16, UTF-8 and the ANSI code page through the system's code-page calls.
#include <climits>
#include <new>
#include <string_view>

#include "common/text.h"
#include "platform/secure.h"
#include "platform/win32.h"

namespace kv {
namespace {

// The length as the code-page calls take it; false for a text they cannot take whole.
bool CallLength(size_t size, int& length) {
    if (size > static_cast<size_t>(INT_MAX))
        return false;
    length = static_cast<int>(size);
    return true;
}

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// ASCII text (element names, numbers, most texts of a file) is its own UTF-16: each byte one
// unit, as the code-page call would give it.
std::u16string WidenAscii(std::string_view text) {
    return std::u16string(text.begin(), text.end());
}

// Narrow (code page) to UTF-16 of the whole text, straight into the result.
std::u16string NarrowToWide(UINT codePage, std::string_view text) {
    int length;
    if (text.empty() || !CallLength(text.size(), length))
        return std::u16string();
    int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::u16string();
    std::u16string result(static_cast<size_t>(needed), u'\0');
    int done = MultiByteToWideChar(codePage, 0, text.data(), length,
                                   reinterpret_cast<LPWSTR>(&result[0]), needed);
    if (done <= 0)
        return std::u16string();
    result.resize(static_cast<size_t>(done));
    return result;
}

}  // namespace

std::string WideToAnsi(const std::u16string& text) {
    LPCWSTR source = reinterpret_cast<LPCWSTR>(text.c_str());
    // Up to the terminator, which the count includes.
    int needed = WideCharToMultiByte(CP_ACP, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    try {
        SecureBuffer<char> buffer(static_cast<size_t>(needed));
        if (WideCharToMultiByte(CP_ACP, 0, source, -1, buffer.data(), needed, nullptr, nullptr) <=
            0)
            return std::string();
        return std::string(buffer.data());
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::u16string AnsiToWide(const std::string& text) {
    return NarrowToWide(CP_ACP, text);
}

std::u16string Utf8ToWide(std::string_view utf8) {
    if (IsAscii(utf8))
        return WidenAscii(utf8);
    return NarrowToWide(CP_UTF8, utf8);
}

std::u16string Utf8ToWideRecord(std::string_view utf8) {
    if (IsAscii(utf8))
        return WidenAscii(utf8);
    int length;
    if (!CallLength(utf8.size(), length))
        return std::u16string();
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::u16string();
    try {
        SecureBuffer<char16_t> buffer(static_cast<size_t>(needed));
        int done = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length,
                                       reinterpret_cast<LPWSTR>(buffer.data()), needed);
        if (done <= 0)
            return std::u16string();
        return std::u16string(buffer.data(), static_cast<size_t>(done));
    } catch (const std::bad_alloc&) {
        return std::u16string();
    }
}

std::string WideToUtf8(const std::u16string& text) {
    // Plain ASCII is its own UTF-8, unit by unit.
    size_t ascii = 0;
    while (ascii < text.size() && text[ascii] < 0x80)
        ++ascii;
    if (ascii == text.size()) {
        std::string result(text.size(), '\0');
        for (size_t i = 0; i < text.size(); ++i)
            result[i] = static_cast<char>(text[i]);
        return result;
    }
    int length;
    if (text.empty() || !CallLength(text.size(), length))
        return std::string();
    LPCWSTR source = reinterpret_cast<LPCWSTR>(text.data());
    int needed = WideCharToMultiByte(CP_UTF8, 0, source, length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string result(static_cast<size_t>(needed), '\0');
    int done =
        WideCharToMultiByte(CP_UTF8, 0, source, length, &result[0], needed, nullptr, nullptr);
    if (done <= 0)
        return std::string();
    result.resize(static_cast<size_t>(done));
    return result;
}

}  // namespace kv
