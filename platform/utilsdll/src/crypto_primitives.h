// The few cryptographic primitives the library builds on: random bytes, SHA-256,
// PBKDF2-HMAC-SHA256 and AES-256-GCM. One implementation per OS.
#pragma once

#include <cstddef>
#include <cstdint>

namespace utilsdll {

constexpr size_t kAesKeyBytes = 32;
constexpr size_t kGcmNonceBytes = 12;
constexpr size_t kGcmTagBytes = 16;
constexpr size_t kSha256Bytes = 32;

bool RandomBytes(uint8_t* out, size_t count);
bool Sha256(const uint8_t* data, size_t length, uint8_t out[kSha256Bytes]);
bool Pbkdf2HmacSha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                      size_t salt_length, uint32_t iterations, uint8_t* out, size_t out_length);

// Encrypts length bytes of in to out (same length) and gives the tag. in and out are the same
// buffer or do not overlap.
bool AesGcmSeal(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, uint8_t* out, uint8_t tag[kGcmTagBytes]);
// Decrypts and checks the tag; false when it does not match, and then out holds zeros.
bool AesGcmOpen(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, const uint8_t tag[kGcmTagBytes], uint8_t* out);

// Windows: closes the algorithm providers that the primitives open once and keep for the life of
// the library. Called as the library is unloaded; nothing uses the primitives after it.
void CloseCryptoProviders();

}  // namespace utilsdll
