// The format of encrypt_buffer and decrypt_buffer, shared with protected registry strings:
// a 12-byte random nonce, the AES-256-GCM ciphertext and its 16-byte tag. For a password the
// key is PBKDF2-HMAC-SHA256 of its UTF-16LE bytes (no terminator) with the salt and the
// iteration count below; both are constants of the format, so every build derives the same key.
#pragma once

#include <cstdint>

#include "crypto_primitives.h"
#include "utilsdll.h"

namespace utilsdll {

constexpr char kPbkdf2Salt[] = "kvconfig-pbkdf2-v1";  // used without its terminating zero
constexpr uint32_t kPbkdf2Iterations = 100000;
constexpr DWORD kCipherOverhead = kGcmNonceBytes + kGcmTagBytes;  // 28

// Results of the cipher entries; only kCipherOk is 0.
enum CipherResult : int32_t {
    kCipherOk = 0,
    kCipherBadArgument = 1,  // a null buffer or length, or an input too long for the format
    kCipherNoPassword = 2,   // null or empty password
    kCipherTooSmall = 3,     // the output area is smaller than the result
    kCipherRejected = 4,     // wrong password or damaged data
    kCipherFailure = 5,      // the primitives failed (no randomness, no memory)
};

// encrypt_buffer with a given nonce instead of a random one: for checking the format against
// fixed vectors. Never reuse a nonce with one key for two texts.
UTILSDLL_API int32_t EncryptWithNonce(const BYTE* data, DWORD length, BYTE* out, DWORD* out_len,
                                      const WCHAR* password, const BYTE nonce[kGcmNonceBytes]);

// How many times a password's key was derived in this process (not found in the cache, and not
// being derived by another thread at that moment): for checking that the cache holds.
UTILSDLL_API uint64_t PasswordKeyDerivations();

// The same format under a raw 32-byte key (the machine key of protected registry strings).
// nonce null: a random one.
int32_t SealWithKey(const uint8_t key[kAesKeyBytes], const BYTE* data, DWORD length, BYTE* out,
                    DWORD* out_len, const BYTE* nonce);
int32_t OpenWithKey(const uint8_t key[kAesKeyBytes], const BYTE* data, DWORD length, BYTE* out,
                    DWORD* out_len);

}  // namespace utilsdll
