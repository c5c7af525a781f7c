#include "schema/protected_text.h"

#include <cstdint>

#include "schema/hex_text.h"
#include "utilsdll.h"

namespace kv {

bool DecryptProtectedText(std::u16string_view text, size_t prefixChars, std::u16string_view key,
                          SecureBuffer<uint8_t>& plain, size_t& length) {
    length = 0;
    if (key.empty() || text.size() < prefixChars)
        return false;
    HexBytes cipher;
    if (!cipher.Decode(std::u16string(text.substr(prefixChars))) ||
        cipher.size() > static_cast<size_t>(UINT32_MAX))
        return false;
    // The plain text is never longer than the ciphertext, which is half the text at most; the
    // area is sized by the text and is zero-filled, so the plain text always ends in a zero.
    if (text.size() > (static_cast<size_t>(UINT32_MAX) - 4) / 4)
        return false;
    plain = SecureBuffer<uint8_t>(4 * text.size() + 4);
    DWORD plainLength = static_cast<DWORD>(plain.size());
    const SecureWString keyText{std::u16string(key)};  // zero-terminated for the cipher
    if (decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), plain.data(), &plainLength,
                       reinterpret_cast<const WCHAR*>(keyText.c_str())) != 0)
        return false;
    size_t n = 0;
    while (n < plainLength && n < plain.size() && plain[n] != 0)
        ++n;
    length = n;
    return true;
}

bool ProtectedTextDecodes(std::u16string_view text, std::u16string_view password) {
    if (text.compare(0, kProtectedPrefixChars, kProtectedPrefix) != 0)
        return false;
    SecureBuffer<uint8_t> plain;
    size_t length = 0;
    return DecryptProtectedText(text, kProtectedPrefixChars, password, plain, length);
}

}  // namespace kv
