// How the import recognises its tags: a pattern formed from a wide format and element names,
// searched for in the current element path without regard to letter case.
#pragma once

#include <string>

namespace kv {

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
