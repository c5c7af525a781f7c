// Moving text between UTF-16 (inside the module and in the registry), UTF-8 (inside TinyXML
// documents) and the ANSI code page (file names, protected plain texts), and splitting, lowering
// and searching it. No function keeps state or reports an error: what cannot be converted gives
// the empty string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The text in the ANSI code page; characters it cannot hold become its default character. The
// conversion buffer is wiped before it is released (the text may be a password).
std::string WideToAnsi(const std::u16string& text);
// ANSI code page to UTF-16.
std::u16string AnsiToWide(const std::string& text);

// UTF-8 to UTF-16; invalid sequences become U+FFFD. The path form converts straight into the
// result.
std::u16string Utf8ToWide(std::string_view utf8);
// The same result, for registry value records: converts through a zero-filled buffer that is
// wiped before it is released.
std::u16string Utf8ToWideRecord(std::string_view utf8);
// UTF-16 to UTF-8 (the form TinyXML holds).
std::string WideToUtf8(const std::u16string& text);

// Copy with A-Z lowered to a-z; every other character unchanged.
std::u16string ToLowerText(const std::u16string& text);

// Appends to pieces every maximal run of characters that are not in separators; empty pieces
// never appear. pieces is not cleared.
void SplitText(const std::u16string& text, const char16_t* separators,
               std::vector<std::u16string>& pieces);

// Replaces, left to right and without overlap, every occurrence of find (A-Z compared without
// regard to case) by replacement. Null or empty find, or null replacement: 0 and no change.
int ReplaceAllNoCase(std::u16string& text, const char16_t* find, const char16_t* replacement);

// Wide printf into a string (wformat's directives: %s takes a wide string, %lu a 32-bit
// number); empty for an invalid format or when the output and its terminator would not fit in
// 0x2000000 characters.
std::u16string FormatText(const char16_t* format, ...);

}  // namespace kv
