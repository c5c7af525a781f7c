// The cryptographic primitives over Windows CNG (BCrypt): the system's random numbers, SHA-256,
// PBKDF2 with HMAC-SHA256, and AES-256 in GCM mode.
#include <climits>
#include <cstring>

#include "crypto_primitives.h"
#include "handles/unique_any.h"
#include "platform/secure.h"
#include "platform/win32.h"

namespace utilsdll {

namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// An open algorithm provider; closed when its owner goes away.
struct AlgorithmClose {
    void operator()(BCRYPT_ALG_HANDLE handle) const { BCryptCloseAlgorithmProvider(handle, 0); }
};
using Algorithm = handles::UniqueAny<BCRYPT_ALG_HANDLE, AlgorithmClose>;

// The provider of name, or an empty owner when CNG refuses.
Algorithm OpenAlgorithm(const wchar_t* name, ULONG flags) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!Succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, flags)))
        return Algorithm();
    return Algorithm(handle);
}

// The algorithm providers, opened once per process on first use (opening one costs far more than
// the work done with it) and closed when the library is unloaded. CNG lets several threads use
// an algorithm handle at once; its properties are set once, before it is handed out.
struct Providers {
    Algorithm aesGcm;
    Algorithm sha256;
    Algorithm hmacSha256;
};

Providers* OpenProviders() {
    auto* providers = new Providers();
    providers->aesGcm = OpenAlgorithm(BCRYPT_AES_ALGORITHM, 0);
    const wchar_t mode[] = BCRYPT_CHAIN_MODE_GCM;
    if (providers->aesGcm &&
        !Succeeded(BCryptSetProperty(providers->aesGcm.Get(), BCRYPT_CHAINING_MODE,
                                     reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                                     sizeof(mode), 0)))
        providers->aesGcm.Reset();
    providers->sha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, 0);
    providers->hmacSha256 = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    return providers;
}

// Null until the first use, and again once closed at unload.
Providers*& ProvidersSlot() {
    static Providers* providers = nullptr;
    return providers;
}

const Providers& Opened() {
    static Providers* const opened = ProvidersSlot() = OpenProviders();
    return *opened;
}

// Keys and hash objects; destroyed when their owner goes away. CNG wipes its own key material.
struct KeyDestroy {
    void operator()(BCRYPT_KEY_HANDLE handle) const { BCryptDestroyKey(handle); }
};
using KeyObject = handles::UniqueAny<BCRYPT_KEY_HANDLE, KeyDestroy>;
struct HashDestroy {
    void operator()(BCRYPT_HASH_HANDLE handle) const { BCryptDestroyHash(handle); }
};
using HashObject = handles::UniqueAny<BCRYPT_HASH_HANDLE, HashDestroy>;

// CNG takes non-const pointers for input it only reads.
PUCHAR Bytes(const uint8_t* data) {
    return const_cast<PUCHAR>(data);
}

// An AES-256-GCM key, or an empty object when CNG refuses.
bool GcmKey(const uint8_t key[kAesKeyBytes], KeyObject& out) {
    const Algorithm& aes = Opened().aesGcm;
    return aes && Succeeded(BCryptGenerateSymmetricKey(aes.Get(), out.Put(), nullptr, 0, Bytes(key),
                                                       static_cast<ULONG>(kAesKeyBytes), 0));
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(const uint8_t nonce[kGcmNonceBytes],
                                              uint8_t tag[kGcmTagBytes]) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = Bytes(nonce);
    info.cbNonce = static_cast<ULONG>(kGcmNonceBytes);
    info.pbTag = tag;
    info.cbTag = static_cast<ULONG>(kGcmTagBytes);
    return info;
}

}  // namespace

void CloseCryptoProviders() {
    Providers*& providers = ProvidersSlot();
    delete providers;
    providers = nullptr;
}

bool RandomBytes(uint8_t* out, size_t count) {
    return count <= ULONG_MAX && Succeeded(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count),
                                                           BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool Sha256(const uint8_t* data, size_t length, uint8_t out[kSha256Bytes]) {
    if (length > ULONG_MAX)
        return false;
    const Algorithm& sha = Opened().sha256;
    HashObject hash;
    uint8_t empty = 0;
    return sha && Succeeded(BCryptCreateHash(sha.Get(), hash.Put(), nullptr, 0, nullptr, 0, 0)) &&
           Succeeded(BCryptHashData(hash.Get(), Bytes(length > 0 ? data : &empty),
                                    static_cast<ULONG>(length), 0)) &&
           Succeeded(BCryptFinishHash(hash.Get(), out, static_cast<ULONG>(kSha256Bytes), 0));
}

bool Pbkdf2HmacSha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                      size_t salt_length, uint32_t iterations, uint8_t* out, size_t out_length) {
    if (password_length > ULONG_MAX || salt_length > ULONG_MAX || iterations == 0 ||
        out_length > ULONG_MAX)
        return false;
    const Algorithm& hmac = Opened().hmacSha256;
    return hmac && Succeeded(BCryptDeriveKeyPBKDF2(hmac.Get(), Bytes(password),
                                                   static_cast<ULONG>(password_length), Bytes(salt),
                                                   static_cast<ULONG>(salt_length), iterations, out,
                                                   static_cast<ULONG>(out_length), 0));
}

bool AesGcmSeal(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, uint8_t* out, uint8_t tag[kGcmTagBytes]) {
    if (length > ULONG_MAX)
        return false;
    KeyObject gcm;
    if (!GcmKey(key, gcm))
        return false;
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, tag);
    uint8_t empty = 0;
    ULONG written = 0;
    NTSTATUS status = BCryptEncrypt(
        gcm.Get(), Bytes(length > 0 ? in : &empty), static_cast<ULONG>(length), &info, nullptr, 0,
        length > 0 ? out : &empty, static_cast<ULONG>(length), &written, 0);
    return Succeeded(status) && written == length;
}

bool AesGcmOpen(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, const uint8_t tag[kGcmTagBytes], uint8_t* out) {
    bool ok = length <= ULONG_MAX;
    if (ok) {
        KeyObject gcm;
        uint8_t expected[kGcmTagBytes];
        std::memcpy(expected, tag, kGcmTagBytes);
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, expected);
        uint8_t empty = 0;
        ULONG written = 0;
        ok = GcmKey(key, gcm) &&
             Succeeded(BCryptDecrypt(
                 gcm.Get(), Bytes(length > 0 ? in : &empty), static_cast<ULONG>(length), &info,
                 nullptr, 0, length > 0 ? out : &empty, static_cast<ULONG>(length), &written, 0)) &&
             written == length;
    }
    if (!ok && length > 0)
        kv::SecureWipe(out, length);
    return ok;
}

}  // namespace utilsdll
