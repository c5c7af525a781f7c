#include "session/element_path.h"

#include <cstdarg>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "session/call_session.h"
#include "wformat/wformat.h"

namespace kv {

namespace {

// Patterns are a few element names; they fit the stack buffer, longer ones go to the heap.
constexpr size_t kPatternChars = 256;

// The formatted pattern, kept in a stack buffer unless it does not fit there.
class Pattern {
public:
    Pattern(const char16_t* format, va_list args) {
        va_list again;
        va_copy(again, args);
        int written = wformat::Vswprintf(m_small, kPatternChars, format, args);
        if (written >= 0) {
            m_text = m_small;
            m_length = static_cast<size_t>(written);
        } else {
            va_list measure;
            va_copy(measure, again);
            const int needed = wformat::Vscwprintf(format, measure);
            va_end(measure);
            if (needed >= 0) {
                m_large.resize(static_cast<size_t>(needed) + 1);
                written = wformat::Vswprintf(m_large.data(), m_large.size(), format, again);
                if (written >= 0) {
                    m_text = m_large.data();
                    m_length = static_cast<size_t>(written);
                }
            }
        }
        va_end(again);
    }

    // Null when the format could not be applied.
    const char16_t* Text() const { return m_text; }
    size_t Length() const { return m_length; }

private:
    char16_t m_small[kPatternChars];
    std::vector<char16_t> m_large;
    const char16_t* m_text = nullptr;
    size_t m_length = 0;
};

const std::u16string* CurrentPath() {
    const std::optional<std::u16string>& path = Session().elementPath;
    return path ? &*path : nullptr;
}

// A format without a directive is its own text: it is searched for as it stands.
bool HasDirective(const char16_t* format) {
    for (const char16_t* p = format; *p != u'\0'; ++p) {
        if (*p == u'%')
            return true;
    }
    return false;
}

const char16_t* Search(const std::u16string& path, const char16_t* pattern, size_t length) {
    if (pattern == nullptr || length == 0)
        return nullptr;
    return StrStrIW(path.c_str(), pattern);
}

// The tail has the pattern's length, so a match there is the whole tail.
const char16_t* SearchEnd(const std::u16string& path, const char16_t* pattern, size_t length) {
    if (pattern == nullptr || length == 0 || length > path.size())
        return nullptr;
    const char16_t* tail = path.c_str() + (path.size() - length);
    return StrStrIW(tail, pattern) == tail ? tail : nullptr;
}

}  // namespace

const char16_t* MatchElementPath(const char16_t* format, ...) {
    const std::u16string* path = CurrentPath();
    if (path == nullptr || format == nullptr)
        return nullptr;
    if (!HasDirective(format))
        return Search(*path, format, std::char_traits<char16_t>::length(format));
    va_list args;
    va_start(args, format);
    Pattern pattern(format, args);
    va_end(args);
    return Search(*path, pattern.Text(), pattern.Length());
}

const char16_t* MatchElementPathEnd(const char16_t* format, ...) {
    const std::u16string* path = CurrentPath();
    if (path == nullptr || format == nullptr)
        return nullptr;
    if (!HasDirective(format))
        return SearchEnd(*path, format, std::char_traits<char16_t>::length(format));
    va_list args;
    va_start(args, format);
    Pattern pattern(format, args);
    va_end(args);
    return SearchEnd(*path, pattern.Text(), pattern.Length());
}

const char16_t* MatchElementPattern(const std::u16string& pattern) {
    const std::u16string* path = CurrentPath();
    return path != nullptr ? Search(*path, pattern.c_str(), pattern.size()) : nullptr;
}

const char16_t* MatchElementPatternEnd(const std::u16string& pattern) {
    const std::u16string* path = CurrentPath();
    return path != nullptr ? SearchEnd(*path, pattern.c_str(), pattern.size()) : nullptr;
}

}  // namespace kv
