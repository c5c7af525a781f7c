// Lowering, splitting, replacing and formatting wide text.
#include <cstdarg>
#include <new>
#include <vector>

#include "common/text.h"
#include "wformat/wformat.h"

namespace kv {
namespace {

char16_t LowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? c - u'A' + u'a' : c;
}

bool IsSeparator(char16_t c, const char16_t* separators) {
    // The terminator ends the set, so a zero character inside a text never counts as a separator.
    for (const char16_t* s = separators; *s != u'\0'; ++s)
        if (*s == c)
            return true;
    return false;
}

// FormatText's first buffer and the largest it will use, in characters.
constexpr size_t kFormatFirstChars = 64;
// This is 64 doubled 19 times, so the doubling in FormatText lands exactly on the limit and never
// passes it.
constexpr size_t kFormatMaxChars = 0x2000000;

}  // namespace

std::u16string ToLowerText(const std::u16string& text) {
    std::u16string lowered(text);
    for (char16_t& c : lowered)
        c = LowerAscii(c);
    return lowered;
}

void SplitText(const std::u16string& text, const char16_t* separators,
               std::vector<std::u16string>& pieces) {
    // A null set works as an empty one: the whole text becomes one piece.
    const char16_t* none = u"";
    if (separators == nullptr)
        separators = none;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Skipping the whole run first keeps empty pieces out: ";a;;b" split at ";" gives "a" and
        // "b". After a trailing run start equals n, and nothing is added.
        while (i < n && IsSeparator(text[i], separators))
            ++i;
        size_t start = i;
        while (i < n && !IsSeparator(text[i], separators))
            ++i;
        if (i > start)
            pieces.push_back(text.substr(start, i - start));
    }
}

int ReplaceAllNoCase(std::u16string& text, const char16_t* find, const char16_t* replacement) {
    if (find == nullptr || replacement == nullptr || *find == u'\0')
        return 0;
    // Only A-Z change when lowered, so positions in the lowered copy are positions in text.
    const std::u16string lowered = ToLowerText(text);
    const std::u16string needle = ToLowerText(find);
    std::u16string result;
    int count = 0;
    size_t from = 0;
    // The search goes on behind each match in the lowered copy, so inserted text is never searched
    // and a replacement that holds the needle cannot loop. Replacing "aa" in "aAa" by "x" gives
    // "xa" and a count of 1.
    for (size_t at = lowered.find(needle); at != std::u16string::npos;
         at = lowered.find(needle, from)) {
        if (count == 0)
            result.reserve(text.size());
        result.append(text, from, at - from);
        result.append(replacement);
        from = at + needle.size();
        ++count;
    }
    if (count == 0)
        return 0;
    result.append(text, from, std::u16string::npos);
    // text changes only here, so find and replacement may point into it.
    text.swap(result);
    return count;
}

std::u16string FormatText(const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    std::u16string result;
    try {
        std::vector<char16_t> buffer(kFormatFirstChars);
        va_list attempt;
        // A formatting pass uses up its va_list, so each one gets a fresh copy and args stays at
        // the first argument.
        va_copy(attempt, args);
        int written = wformat::Vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written < 0) {
            // Too small or invalid. Measure once instead of formatting into ever larger buffers;
            // the buffer is the one doubling from 64 would reach.
            va_copy(attempt, args);
            int needed = wformat::Vscwprintf(format, attempt);
            va_end(attempt);
            size_t size = buffer.size();
            // A length of 64 needs 65 characters with the terminator, so size goes from 64 to 128.
            // A negative length skips both the loop and the second pass; written stays negative
            // and the result empty.
            while (needed >= 0 && size < static_cast<size_t>(needed) + 1 && size < kFormatMaxChars)
                size *= 2;
            if (needed >= 0 && static_cast<size_t>(needed) + 1 <= size) {
                buffer.assign(size, u'\0');
                va_copy(attempt, args);
                written = wformat::Vswprintf(buffer.data(), buffer.size(), format, attempt);
                va_end(attempt);
            }
        }
        if (written > 0)
            result.assign(buffer.data(), static_cast<size_t>(written));
    } catch (const std::bad_alloc&) {
        result.clear();
    }
    va_end(args);
    return result;
}

}  // namespace kv
