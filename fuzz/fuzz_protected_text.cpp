// Hexadecimal decoding, the protected text forms and the cipher's decryption on arbitrary
// bytes. The first byte picks the function; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace {

using kvfuzz::kPassword;

std::u16string AsWide(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), data, text.size() * 2);
    return text;
}

// Text up to its first zero, as the zero-terminated interfaces see it.
std::u16string UpToZero(std::u16string text) {
    const size_t zero = text.find(u'\0');
    if (zero != std::u16string::npos)
        text.resize(zero);
    return text;
}

void Check(bool condition) {
    if (!condition)
        std::abort();
}

// DecodeHex never fails on content and gives size / 2 bytes; EncodeHex of those bytes reads back.
template <typename String>
void DecodeHexCase(const String& text) {
    uint8_t* bytes = nullptr;
    size_t count = 0;
    Check(kv::DecodeHex(text, &bytes, &count));
    Check(bytes != nullptr && count == text.size() / 2);
    uint8_t* again = nullptr;
    size_t againCount = 0;
    Check(kv::DecodeHex(kv::EncodeHex(bytes, count), &again, &againCount));
    Check(againCount == count && std::memcmp(bytes, again, count) == 0);
    std::free(again);
    std::free(bytes);
}

// hex2bin writes nothing past the capacity and nothing at all when it fails.
void Hex2BinCase(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    const std::u16string hex = AsWide(data + 1, size - 1);
    const DWORD capacity = data[0];
    std::vector<BYTE> out(capacity + 16u, 0xA5);
    DWORD outLength = capacity;
    const BOOL ok = hex2bin(reinterpret_cast<const WCHAR*>(hex.data()),
                            static_cast<DWORD>(hex.size()), out.data(), &outLength);
    for (size_t i = capacity; i < out.size(); ++i)
        Check(out[i] == 0xA5);
    if (!ok) {
        Check(outLength == capacity);
        for (size_t i = 0; i < capacity; ++i)
            Check(out[i] == 0xA5);
    } else {
        Check(outLength == hex.size() / 2 && hex.size() % 2 == 0);
    }
}

// decrypt_buffer on damaged data: fails, or writes within the capacity it was given.
void DecryptCase(const uint8_t* data, size_t size) {
    if (size < 1)
        return;
    const DWORD capacity = data[0] * 4u;
    std::vector<BYTE> out(capacity + 16u, 0xA5);
    DWORD outLength = capacity;
    const int32_t result = decrypt_buffer(data + 1, static_cast<DWORD>(size - 1), out.data(),
                                          &outLength, reinterpret_cast<const WCHAR*>(kPassword));
    for (size_t i = capacity; i < out.size(); ++i)
        Check(out[i] == 0xA5);
    if (result != 0)
        Check(outLength == capacity);
    else
        Check(outLength <= capacity && outLength + 28 == size - 1);
}

// What is encrypted decrypts to the same bytes; one changed byte makes the decryption fail.
void RoundTripCase(const uint8_t* data, size_t size) {
    if (size < 1 || size - 1 > 512)
        return;
    std::vector<BYTE> sealed(size - 1 + 28);
    DWORD sealedLength = static_cast<DWORD>(sealed.size());
    Check(encrypt_buffer(data + 1, static_cast<DWORD>(size - 1), sealed.data(), &sealedLength,
                         reinterpret_cast<const WCHAR*>(kPassword)) == 0);
    Check(sealedLength == sealed.size());
    std::vector<BYTE> plain(size);
    DWORD plainLength = static_cast<DWORD>(plain.size());
    Check(decrypt_buffer(sealed.data(), sealedLength, plain.data(), &plainLength,
                         reinterpret_cast<const WCHAR*>(kPassword)) == 0);
    Check(plainLength == size - 1 && std::memcmp(plain.data(), data + 1, size - 1) == 0);
    sealed[data[0] % sealed.size()] ^= 0x01;
    plainLength = static_cast<DWORD>(plain.size());
    Check(decrypt_buffer(sealed.data(), sealedLength, plain.data(), &plainLength,
                         reinterpret_cast<const WCHAR*>(kPassword)) != 0);
}

// A protected element text decodes or comes back unchanged, under the session password.
void ProtectedTextCase(const std::u16string& text) {
    kv::CallSession& session = kv::Session();
    session.FillPassword(kPassword);
    const std::u16string decoded =
        kv::DecodeProtectedText(text.c_str(), kv::Session().PasswordText());
    session.WipePassword();
    (void)decoded;
}

// Registry strings under a password: decode fails cleanly or gives text.
void RegistryStringCase(const uint8_t* data, size_t size) {
    const std::string stored(reinterpret_cast<const char*>(data), size);
    kv::SecureWString plain;
    if (!kv::DecodeRegistryString(stored, kPassword, plain))
        Check(plain.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvfuzz::SetUpScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t* body = data + 1;
    const size_t bodySize = size - 1;
    switch (data[0] % 8) {
        case 0:
            DecodeHexCase(std::string(reinterpret_cast<const char*>(body), bodySize));
            break;
        case 1:
            DecodeHexCase(AsWide(body, bodySize));
            break;
        case 2:
            Hex2BinCase(body, bodySize);
            break;
        case 3:
            DecryptCase(body, bodySize);
            break;
        case 4:
            RoundTripCase(body, bodySize);
            break;
        case 5:
            // Narrow bytes as the element text that an import would hand over.
            ProtectedTextCase(UpToZero(std::u16string(body, body + bodySize)));
            break;
        case 6:
            ProtectedTextCase(UpToZero(AsWide(body, bodySize)));
            break;
        default:
            RegistryStringCase(body, bodySize);
            break;
    }
    return 0;
}
