// The protected text forms: hexadecimal coding, protecting registry strings and element texts
// with the utility library's cipher, and reading both protected forms back.
#include "regtree/protected_value.h"

#include <climits>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "common/text.h"
#include "platform/environment.h"
#include "utilsdll.h"

namespace kv {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char16_t kCurrentPrefix[] = u"EncX ";
constexpr size_t kCurrentPrefixChars = 5;
constexpr char16_t kLegacyPrefix[] = u"Enc ";
constexpr size_t kLegacyPrefixChars = 4;
// The older form's key was held in a 78-byte block: at most 39 UTF-16 units.
constexpr size_t kLegacyKeyMaxChars = 39;

template <typename String>
String EncodeHexAs(const uint8_t* bytes, size_t count) {
    String text;
    if (bytes == nullptr)
        return text;
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(static_cast<typename String::value_type>(kHexDigits[bytes[i] >> 4]));
        text.push_back(static_cast<typename String::value_type>(kHexDigits[bytes[i] & 0x0F]));
    }
    return text;
}

// Moves a secret into dst and wipes the source, so that no copy stays behind.
template <typename Char>
void TakeSecret(SecureString<Char>& dst, std::basic_string<Char>& src) {
    dst.str().assign(src);
    SecureWipeString(src);
}

bool IsCSpace(unsigned c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

int HexValue(unsigned c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

// One pair read as strtol reads a base-16 number: white space, then a sign, then digits up to
// the first other character; no digits read as 0.
template <typename Char>
uint8_t ReadPair(const Char* pair) {
    size_t i = 0;
    auto at = [pair](size_t k) {
        return static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(pair[k]));
    };
    while (i < 2 && IsCSpace(at(i)))
        ++i;
    bool negative = false;
    if (i < 2 && (at(i) == '+' || at(i) == '-')) {
        negative = at(i) == '-';
        ++i;
    }
    long value = 0;
    for (; i < 2 && HexValue(at(i)) >= 0; ++i)
        value = value * 16 + HexValue(at(i));
    return static_cast<uint8_t>(static_cast<unsigned long>(negative ? -value : value) & 0xFF);
}

template <typename String>
bool DecodeHexAs(const String& text, uint8_t** bytes, size_t* count) {
    if (bytes == nullptr || count == nullptr)
        return false;
    size_t n = text.size() / 2;
    // Never a null block on success, also for no bytes.
    uint8_t* out = static_cast<uint8_t*>(std::calloc(n > 0 ? n : 1, 1));
    if (out == nullptr)
        return false;
    for (size_t i = 0; i < n; ++i)
        out[i] = ReadPair(text.data() + 2 * i);
    *bytes = out;
    *count = n;
    return true;
}

// The hexadecimal bytes of DecodeHex, released on every path.
class HexBytes {
public:
    HexBytes() = default;
    ~HexBytes() { std::free(m_bytes); }
    HexBytes(const HexBytes&) = delete;
    HexBytes& operator=(const HexBytes&) = delete;

    template <typename String>
    bool Decode(const String& text) {
        return DecodeHex(text, &m_bytes, &m_count);
    }
    const uint8_t* data() const { return m_bytes; }
    size_t size() const { return m_count; }

private:
    uint8_t* m_bytes = nullptr;
    size_t m_count = 0;
};

bool FitsDword(size_t n) {
    return n <= static_cast<size_t>(UINT32_MAX);
}

bool StartsWith(const char16_t* text, const char16_t* prefix, size_t n) {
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
    SecureBuffer<uint8_t> out(kProtectAreaBytes);
    DWORD outLength = static_cast<DWORD>(out.size());
    if (encrypt_buffer(data, static_cast<DWORD>(count), out.data(), &outLength,
                       reinterpret_cast<const WCHAR*>(password)) != 0 ||
        outLength > out.size())
        return false;
    String text;
    for (size_t i = 0; i < kCurrentPrefixChars; ++i)
        text.push_back(static_cast<typename String::value_type>(kCurrentPrefix[i]));
    text += EncodeHexAs<String>(out.data(), outLength);
    protectedText.swap(text);
    return true;
}

}  // namespace

std::string EncodeHex(const uint8_t* bytes, size_t count) {
    return EncodeHexAs<std::string>(bytes, count);
}

std::u16string EncodeHexWide(const uint8_t* bytes, size_t count) {
    return EncodeHexAs<std::u16string>(bytes, count);
}

bool DecodeHex(const std::string& text, uint8_t** bytes, size_t* count) {
    return DecodeHexAs(text, bytes, count);
}

bool DecodeHex(const std::u16string& text, uint8_t** bytes, size_t* count) {
    return DecodeHexAs(text, bytes, count);
}

std::u16string DecodeProtectedText(const char16_t* text, std::u16string_view password) {
    if (text == nullptr || *text == u'\0')
        return std::u16string();
    std::u16string result(text);
    SecureWString key;
    size_t bodyStart;
    if (StartsWith(text, kCurrentPrefix, kCurrentPrefixChars)) {
        key.str().assign(password.data(), password.size());
        bodyStart = kCurrentPrefixChars;
    } else if (StartsWith(text, kLegacyPrefix, kLegacyPrefixChars)) {
        std::u16string legacy = LegacyKey();
        TakeSecret(key, legacy);
        bodyStart = kLegacyPrefixChars;
    } else {
        return result;
    }
    if (key.empty())
        return result;

    HexBytes cipher;
    if (!cipher.Decode(result.substr(bodyStart)) || !FitsDword(cipher.size()))
        return result;
    // The plain text is never longer than the ciphertext, which is half the text at most; the
    // area is sized by the text and is zero-filled, so the plain text always ends in a zero.
    if (result.size() > (static_cast<size_t>(UINT32_MAX) - 4) / 4)
        return result;
    SecureBuffer<uint8_t> plain(4 * result.size() + 4);
    DWORD plainLength = static_cast<DWORD>(plain.size());
    if (decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), plain.data(), &plainLength,
                       reinterpret_cast<const WCHAR*>(key.c_str())) != 0)
        return result;
    size_t n = 0;
    while (n < plainLength && n < plain.size() && plain[n] != 0)
        ++n;
    SecureAString ansi;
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
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    static const uint8_t kNoBytes = 0;
    const uint8_t* data = bytes.size() > 0 ? bytes.data() : &kNoBytes;
    return Protect(data, bytes.size(), password.c_str(), protectedText);
}

bool DecodeRegistryString(const std::string& data, const std::u16string& password,
                          SecureWString& plain) {
    plain.Wipe();
    // The prefix is skipped unseen; a text too short to hold it has nothing to decode.
    if (data.size() < kCurrentPrefixChars)
        return false;
    HexBytes cipher;
    if (!cipher.Decode(data.substr(kCurrentPrefixChars)) || !FitsDword(cipher.size()))
        return false;
    SecureBuffer<uint8_t> area(kProtectAreaBytes);
    DWORD produced = static_cast<DWORD>(area.size());
    if (decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), area.data(), &produced,
                       reinterpret_cast<const WCHAR*>(password.c_str())) != 0)
        return false;
    size_t units = (produced < area.size() ? produced : area.size()) / 2;
    size_t n = 0;
    while (n < units && (area[2 * n] != 0 || area[2 * n + 1] != 0))
        ++n;
    plain.str().reserve(n);
    for (size_t i = 0; i < n; ++i)
        plain.str().push_back(static_cast<char16_t>(area[2 * i] | (area[2 * i + 1] << 8)));
    return true;
}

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

std::u16string LegacyKey() {
    SecureAString utf8;
    if (!platform::ReadEnvironmentUtf8("KVCONFIG_LEGACY_KEY", utf8.str()) || utf8.empty())
        return std::u16string();
    std::u16string key = Utf8ToWideRecord(utf8.str());
    if (key.size() > kLegacyKeyMaxChars) {
        SecureWipe(&key[kLegacyKeyMaxChars], (key.size() - kLegacyKeyMaxChars) * sizeof(char16_t));
        key.resize(kLegacyKeyMaxChars);
    }
    return key;
}

}  // namespace kv
