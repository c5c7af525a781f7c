/*
 * Converts between UTF-16 and UTF-8 in two calls each way, one to measure and one to fill. Empty
 * input and failure both give an empty string, so callers cannot tell them apart.
 */
#include "utf8.h"

#include <climits>

namespace utilsdll {

size_t WideLength(const WCHAR* text) {
    size_t n = 0;
    if (text != nullptr)
        while (text[n] != 0)
            ++n;
    return n;
}

std::string ToUtf8(const WCHAR* text, size_t length) {
    // A UTF-16 unit takes at most 3 bytes in UTF-8, so this limit keeps the byte count within int.
    if (text == nullptr || length == 0 || length > INT_MAX / 4)
        return std::string();
    int cch = static_cast<int>(length);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, cch, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    bytes = WideCharToMultiByte(CP_UTF8, 0, text, cch, &out[0], bytes, nullptr, nullptr);
    out.resize(bytes > 0 ? static_cast<size_t>(bytes) : 0);
    return out;
}

std::u16string FromUtf8(const std::string& text) {
    if (text.empty() || text.size() > INT_MAX)
        return std::u16string();
    int bytes = static_cast<int>(text.size());
    // The explicit length keeps zeros inside the text and adds no terminating one to the count.
    int cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, nullptr, 0);
    if (cch <= 0)
        return std::u16string();
    std::u16string out(static_cast<size_t>(cch), u'\0');
    cch = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, &out[0], cch);
    out.resize(cch > 0 ? static_cast<size_t>(cch) : 0);
    return out;
}

}  // namespace utilsdll
