// The cryptographic primitives over OpenSSL's EVP interface.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "crypto_primitives.h"
#include "platform/secure.h"

namespace utilsdll {

namespace {

// Frees the context on every return path; OpenSSL also clears the key material held in it at that
// point.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// EVP counts in int; longer inputs go through in pieces.
constexpr size_t kPiece = size_t{1} << 30;

// The algorithms looked up in the default provider once for the process: EVP_aes_256_gcm()
// and EVP_sha256() have every call look them up again, a good part of the cost of sealing or
// hashing a short text. Held by these statics until the process ends (never freed); when the
// lookup fails, the implicit form is used.
const EVP_CIPHER* AesGcm() {
    // A function-local static is initialized once even when several threads arrive together. A
    // null result is kept as well, so a failed lookup is not tried again and each call then takes
    // the fallback.
    static const EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_gcm();
}

const EVP_MD* Sha256Digest() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

// Gives a context ready for Update, or an empty pointer when any step fails, so callers need just
// one test.
CipherContext NewGcmContext(bool encrypt, const uint8_t* key, const uint8_t* nonce) {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return ctx;
    // The cipher is chosen first, without key or nonce: the nonce length is a setting of the
    // chosen cipher and has to be in place before the nonce itself is handed over.
    int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), AesGcm(), nullptr, nullptr, nullptr)
                     : EVP_DecryptInit_ex(ctx.get(), AesGcm(), nullptr, nullptr, nullptr);
    if (ok == 1)
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN,
                                 static_cast<int>(kGcmNonceBytes), nullptr);
    // The null cipher argument keeps the one chosen above; this call adds just the key and the
    // nonce.
    if (ok == 1)
        ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce)
                     : EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key, nonce);
    if (ok != 1)
        ctx.reset();
    return ctx;
}

bool Update(EVP_CIPHER_CTX* ctx, bool encrypt, const uint8_t* in, size_t length, uint8_t* out) {
    // With 2.5 GiB of input the pieces are 1, 1 and 0.5 GiB, each of which fits an int. A length
    // of 0 skips the loop and succeeds.
    for (size_t done = 0; done < length;) {
        size_t piece = length - done < kPiece ? length - done : kPiece;
        int written = 0;
        int ok =
            encrypt
                ? EVP_EncryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece))
                : EVP_DecryptUpdate(ctx, out + done, &written, in + done, static_cast<int>(piece));
        // GCM works as a stream and holds back no partial block, so each call must yield exactly
        // as many bytes as it took; done would otherwise be the wrong offset for out.
        if (ok != 1 || static_cast<size_t>(written) != piece)
            return false;
        done += piece;
    }
    return true;
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t count) {
    // The limit is tested before the cast, which could otherwise turn a large count into a
    // negative or much smaller one.
    return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

bool Sha256(const uint8_t* data, size_t length, uint8_t out[kSha256Bytes]) {
    unsigned int size = 0;
    return EVP_Digest(data, length, out, &size, Sha256Digest(), nullptr) == 1 &&
           size == kSha256Bytes;
}

bool Pbkdf2HmacSha256(const uint8_t* password, size_t password_length, const uint8_t* salt,
                      size_t salt_length, uint32_t iterations, uint8_t* out, size_t out_length) {
    // OpenSSL takes these values as int, so larger ones are refused rather than cut short; zero
    // iterations are refused too.
    if (password_length > INT_MAX || salt_length > INT_MAX || iterations == 0 ||
        iterations > INT_MAX || out_length > INT_MAX)
        return false;
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password),
                             static_cast<int>(password_length), salt, static_cast<int>(salt_length),
                             static_cast<int>(iterations), Sha256Digest(),
                             static_cast<int>(out_length), out) == 1;
}

bool AesGcmSeal(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, uint8_t* out, uint8_t tag[kGcmTagBytes]) {
    CipherContext ctx = NewGcmContext(true, key, nonce);
    if (!ctx || !Update(ctx.get(), true, in, length, out))
        return false;
    int written = 0;
    // Finishing adds no bytes in GCM, but it completes the tag, so it has to come before the tag
    // is read.
    if (EVP_EncryptFinal_ex(ctx.get(), out + length, &written) != 1 || written != 0)
        return false;
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagBytes),
                               tag) == 1;
}

bool AesGcmOpen(const uint8_t key[kAesKeyBytes], const uint8_t nonce[kGcmNonceBytes],
                const uint8_t* in, size_t length, const uint8_t tag[kGcmTagBytes], uint8_t* out) {
    CipherContext ctx = NewGcmContext(false, key, nonce);
    // Update writes decrypted bytes to out before the tag has been checked, so nothing in out may
    // be relied on until the final step below succeeds.
    bool ok = ctx && Update(ctx.get(), false, in, length, out);
    if (ok) {
        // The control call takes a non-const pointer, so the caller's tag is copied to a local
        // array.
        uint8_t expected[kGcmTagBytes];
        for (size_t i = 0; i < kGcmTagBytes; ++i)
            expected[i] = tag[i];
        int written = 0;
        // The expected tag has to be set before the final call, because that call does the
        // comparison and fails on a mismatch.
        ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagBytes),
                                 expected) == 1 &&
             EVP_DecryptFinal_ex(ctx.get(), out + length, &written) == 1 && written == 0;
    }
    // Covers every failure, including a context that could not be made. When in and out are the
    // same buffer, a failed open therefore destroys the sealed bytes as well.
    if (!ok)
        kv::SecureWipe(out, length);
    return ok;
}

}  // namespace utilsdll
