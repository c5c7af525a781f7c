// The protected form of element texts: "EncX " and the hexadecimal digits of the ciphertext
// under the session password (the older "Enc " form is keyed by a setting instead). How the
// import decrypts one, shared with the tool's file check so that both agree on which decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "schema/import_tables.h"

namespace kv {

inline constexpr char16_t kProtectedPrefix[] = u"EncX ";
inline constexpr size_t kProtectedPrefixChars = 5;
// The same prefix as the XML library holds an element's text (UTF-8).
inline constexpr char kProtectedPrefixUtf8[] = "EncX ";
static_assert(SameAscii(kProtectedPrefixUtf8, kProtectedPrefix), "one protected prefix");
inline constexpr char16_t kLegacyProtectedPrefix[] = u"Enc ";
inline constexpr size_t kLegacyProtectedPrefixChars = 4;

// Decrypts the protected text text, whose prefix is prefixChars long, under key into plain (an
// area sized by the text, zero-filled), and sets length to the bytes of plain text, which end at
// the first zero. False when there is no key or the body does not decrypt.
bool DecryptProtectedText(std::u16string_view text, size_t prefixChars, std::u16string_view key,
                          SecureBuffer<uint8_t>& plain, size_t& length);

// Whether text is in the current protected form and decrypts under password, as the import
// decodes it.
bool ProtectedTextDecodes(std::u16string_view text, std::u16string_view password);

}  // namespace kv
