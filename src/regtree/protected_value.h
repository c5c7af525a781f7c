// The protected text forms of configuration files: "EncX " and upper-case hexadecimal of the
// ciphertext under the session password, and the older "Enc " form under a built-in key, which
// is only read. Their hexadecimal coding is schema/hex_text.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/secure.h"
#include "schema/hex_text.h"

namespace kv {

constexpr size_t kProtectAreaBytes = 2048;

// Decodes an "EncX " (under password, the session password) or "Enc " (built-in key) element
// text; anything that cannot be decoded is returned unchanged.
std::u16string DecodeProtectedText(const char16_t* text, std::u16string_view password);
std::u16string DecodeProtectedText(const std::u16string& text, std::u16string_view password);

// Registry-tree strings: the UTF-16LE bytes of text under password. False when the cipher fails
// (protected is then empty).
bool ProtectRegistryString(const std::u16string& text, const std::u16string& password,
                           std::string& protectedText);
// Decodes the data of a protected registry string (five characters skipped unseen). False when
// the text is too short, not hexadecimal or does not decrypt (plain is then empty).
bool DecodeRegistryString(const std::string& data, const std::u16string& password,
                          SecureWString& plain);

// Element texts: the ANSI code-page bytes of text under key. False when there is no key or the
// cipher fails (protectedText is then untouched).
bool ProtectElementText(const std::u16string& text, const std::u16string& key,
                        std::u16string& protectedText);

// The built-in key of the older form, from the setting KVCONFIG_LEGACY_KEY; empty when unset.
std::u16string LegacyKey();

}  // namespace kv
