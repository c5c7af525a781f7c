// The current element path of the section walk (a backslash before each element name from the
// root down), and how the import recognises its tags in it: a pattern formed from a wide format
// and element names, searched for without regard to letter case.
#pragma once

#include <optional>
#include <string>

namespace kv {

// \a + "b" -> \a\b; an empty optional + "a" -> \a.
void PushElementPath(std::optional<std::u16string>& path, const std::u16string& name);
// \a\b -> \a; \a -> empty text; empty stays empty.
void PopElementPath(std::optional<std::u16string>& path);

// The position of the formatted pattern in the session's current element path, or null when it
// is not there (or there is no path).
const char16_t* MatchElementPath(const char16_t* format, ...);

// The same test for the end of the path: the position of the formatted pattern when the current
// element path ends with it, else null.
const char16_t* MatchElementPathEnd(const char16_t* format, ...);

// The same two searches for a pattern already formed, for callers that form their patterns once.
const char16_t* MatchElementPattern(const std::u16string& pattern);
const char16_t* MatchElementPatternEnd(const std::u16string& pattern);

}  // namespace kv
