// The protected text forms: hexadecimal coding, protecting registry strings and element texts
// with the utility library's cipher, and reading both protected forms back.
#include "regtree/protected_value.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "common/text.h"
#include "platform/environment.h"
#include "schema/hex_text.h"
#include "schema/protected_text.h"
#include "utilsdll.h"

namespace kv {
namespace {

// The older form's key was held in a 78-byte block: at most 39 UTF-16 units.
constexpr size_t kLegacyKeyMaxChars = 39;

// Moves a secret into dst and wipes the source, so that no copy stays behind.
template <typename Char>
void TakeSecret(SecureString<Char>& dst, std::basic_string<Char>& src) {
    // The text is copied, not moved, so src still holds the characters that the wipe has to clear.
    dst.str().assign(src);
    SecureWipeString(src);
}

bool FitsDword(size_t n) {
    return n <= static_cast<size_t>(UINT32_MAX);
}

bool StartsWith(const char16_t* text, const char16_t* prefix, size_t n) {
    // A text shorter than the prefix stops the loop at its terminator, which differs from the
    // prefix character there, so nothing behind it is read.
    for (size_t i = 0; i < n; ++i)
        if (text[i] != prefix[i])
            return false;
    return true;
}

// Encrypts count bytes under password into "EncX " and hexadecimal digits.
template <typename String>
bool Protect(const uint8_t* data, size_t count, const char16_t* password, String& protectedText) {
    if (!FitsDword(count))
        return false;
    // The cipher output has to fit this fixed area; a failed call or a larger reported length ends
    // in false.
    SecureBuffer<uint8_t> out(kProtectAreaBytes);
    DWORD outLength = static_cast<DWORD>(out.size());
    if (encrypt_buffer(data, static_cast<DWORD>(count), out.data(), &outLength,
                       reinterpret_cast<const WCHAR*>(password)) != 0 ||
        outLength > out.size())
        return false;
    String text;
    for (size_t i = 0; i < kProtectedPrefixChars; ++i)
        text.push_back(static_cast<typename String::value_type>(kProtectedPrefix[i]));
    if constexpr (std::is_same_v<String, std::string>)
        text += EncodeHex(out.data(), outLength);
    else
        text += EncodeHexWide(out.data(), outLength);
    // The result is handed over only here, so a failure leaves the caller's string as it was.
    protectedText.swap(text);
    return true;
}

}  // namespace

// The prefix selects the key: the caller's password for the current form, LegacyKey() for the
// older one. A text with neither prefix, or one that does not decrypt, comes back unchanged, so
// the caller cannot tell these cases from a plain text by the result alone.
std::u16string DecodeProtectedText(const char16_t* text, std::u16string_view password) {
    if (text == nullptr || *text == u'\0')
        return std::u16string();
    std::u16string result(text);
    SecureWString key;
    size_t bodyStart;
    if (StartsWith(text, kProtectedPrefix, kProtectedPrefixChars)) {
        key.str().assign(password.data(), password.size());
        bodyStart = kProtectedPrefixChars;
    } else if (StartsWith(text, kLegacyProtectedPrefix, kLegacyProtectedPrefixChars)) {
        std::u16string legacy = LegacyKey();
        TakeSecret(key, legacy);
        bodyStart = kLegacyProtectedPrefixChars;
    } else {
        return result;
    }
    SecureBuffer<uint8_t> plain;
    size_t n = 0;
    if (!DecryptProtectedText(result, bodyStart, key.str(), plain, n))
        return result;
    SecureAString ansi;
    // The decrypted bytes are ANSI text, the form that ProtectElementText encrypts, and are
    // widened by their count n, not up to a terminator.
    ansi.str().assign(reinterpret_cast<const char*>(plain.data()), n);
    return AnsiToWide(ansi.str());
}

std::u16string DecodeProtectedText(const std::u16string& text, std::u16string_view password) {
    return DecodeProtectedText(text.c_str(), password);
}

bool ProtectRegistryString(const std::u16string& text, const std::u16string& password,
                           std::string& protectedText) {
    protectedText.clear();
    // The value's UTF-16LE code units without the terminator.
    SecureBuffer<uint8_t> bytes(2 * text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Low byte first: u'A' (0x0041) becomes 0x41, 0x00, so a text of 3 units gives 6 bytes.
        // DecodeRegistryString joins the pairs in the same order.
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    static const uint8_t kNoBytes = 0;
    // An empty text still passes a valid address, with a count of 0.
    const uint8_t* data = bytes.size() > 0 ? bytes.data() : &kNoBytes;
    return Protect(data, bytes.size(), password.c_str(), protectedText);
}

// Reverses ProtectRegistryString. On false, plain is left empty: the text is shorter than the
// prefix, its digits do not decode, or the decryption fails.
bool DecodeRegistryString(const std::string& data, const std::u16string& password,
                          SecureWString& plain) {
    plain.Wipe();
    // The prefix is skipped unseen; a text too short to hold it has nothing to decode.
    if (data.size() < kProtectedPrefixChars)
        return false;
    HexBytes cipher;
    if (!cipher.Decode(data.substr(kProtectedPrefixChars)) || !FitsDword(cipher.size()))
        return false;
    SecureBuffer<uint8_t> area(kProtectAreaBytes);
    DWORD produced = static_cast<DWORD>(area.size());
    if (decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), area.data(), &produced,
                       reinterpret_cast<const WCHAR*>(password.c_str())) != 0)
        return false;
    // The reported length is capped at the area, and an odd last byte is dropped: 7 bytes give 3
    // units.
    size_t units = (produced < area.size() ? produced : area.size()) / 2;
    size_t n = 0;
    // The text ends at the first zero unit, or after the last whole unit when there is none.
    while (n < units && (area[2 * n] != 0 || area[2 * n + 1] != 0))
        ++n;
    // Reserving the full length first keeps the appends from reallocating, which would leave
    // pieces of the plain text in freed memory.
    plain.str().reserve(n);
    for (size_t i = 0; i < n; ++i)
        plain.str().push_back(static_cast<char16_t>(area[2 * i] | (area[2 * i + 1] << 8)));
    return true;
}

// Encrypts the ANSI form of text, where ProtectRegistryString encrypts UTF-16 bytes; the two
// results therefore need different decoders. An empty key is refused and protectedText stays
// untouched.
bool ProtectElementText(const std::u16string& text, const std::u16string& key,
                        std::u16string& protectedText) {
    if (key.empty())
        return false;
    std::string converted = WideToAnsi(text);
    SecureAString ansi;
    TakeSecret(ansi, converted);
    return Protect(reinterpret_cast<const uint8_t*>(ansi.c_str()), ansi.str().size(), key.c_str(),
                   protectedText);
}

// Reads the older form's key from the environment at each call; an unset or empty variable gives
// an empty key.
std::u16string LegacyKey() {
    SecureAString utf8;
    if (!platform::ReadEnvironmentUtf8("KVCONFIG_LEGACY_KEY", utf8.str()) || utf8.empty())
        return std::u16string();
    std::u16string key = Utf8ToWideRecord(utf8.str());
    if (key.size() > kLegacyKeyMaxChars) {
        // Shortening a string does not clear what it cuts off, so the tail is wiped first: of 45
        // units, the last 6 (12 bytes) are wiped and 39 remain.
        SecureWipe(&key[kLegacyKeyMaxChars], (key.size() - kLegacyKeyMaxChars) * sizeof(char16_t));
        key.resize(kLegacyKeyMaxChars);
    }
    return key;
}

}  // namespace kv
