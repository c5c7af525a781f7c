// UTF-8 and UTF-16 for the tool: arguments and stdout are UTF-8, the library and the registry take
// UTF-16, .reg files are UTF-16LE (or UTF-8 when read).
#pragma once

#include <optional>
#include <string>

namespace kvtool {

// Strict UTF-8 to UTF-16: nullopt when the bytes are not valid UTF-8 (overlong forms, surrogate
// code points and truncated sequences included).
std::optional<std::u16string> DecodeUtf8(const std::string& utf8);
// The same, appending to out (which may be a secret's own buffer: out is reserved first, so no
// copy of the text is left behind). On failure error_offset, when given, receives the offset of
// the first byte that is not valid UTF-8.
bool DecodeUtf8Into(const char* data, size_t size, std::u16string& out,
                    size_t* error_offset = nullptr);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(const std::u16string& text);

// True when every surrogate in text is part of a pair, that is when EncodeUtf8 loses nothing.
bool IsWellFormedUtf16(const std::u16string& text);

// UTF-16LE bytes, with or without the byte-order mark, and back. DecodeUtf16Le: nullopt for an
// odd number of bytes.
std::string EncodeUtf16Le(const std::u16string& text);
std::optional<std::u16string> DecodeUtf16Le(const std::string& bytes);

}  // namespace kvtool
