// encrypt_buffer / decrypt_buffer: the format against fixed vectors, round trips, and every
// way a call must fail.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../../platform/utilsdll/src/cipher.h"
#include "cipher_vectors.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

using kvtest::Bytes;
using kvtest::Hex;

// Exercises encrypt_buffer and decrypt_buffer through their in/out length argument: the caller
// puts the capacity there, and a successful call replaces it with the number of bytes written. The
// Encrypt and Decrypt helpers size the areas and trim them afterwards, so round trips can compare
// whole vectors, while tests of capacities and missing arguments call the functions directly. The
// last tests put many passwords and threads on the shared key cache and count derivations with
// PasswordKeyDerivations. The 28 is the 12-byte nonce before the ciphertext plus the 16-byte tag
// after it.
constexpr DWORD kOverhead = 28;

std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, const char16_t* password) {
    std::vector<uint8_t> out(plain.size() + kOverhead);
    DWORD out_len = static_cast<DWORD>(out.size());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
    // void.
    EXPECT_EQ(encrypt_buffer(plain.data(), static_cast<DWORD>(plain.size()), out.data(), &out_len,
                             password),
              0);
    out.resize(out_len);
    return out;
}

// The result of decrypt_buffer, and the plain text when it is 0.
int32_t Decrypt(const std::vector<uint8_t>& cipher, const char16_t* password,
                std::vector<uint8_t>& plain) {
    // The area is as large as the cipher, 28 bytes more than the plain text needs, and the 0xEE
    // filling makes bytes that were not overwritten recognisable.
    plain.assign(cipher.size(), 0xEE);
    DWORD out_len = static_cast<DWORD>(plain.size());
    int32_t rc = decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), plain.data(),
                                &out_len, password);
    // After a failure the area keeps its full size, so a caller can inspect what was left in it.
    if (rc == 0)
        plain.resize(out_len);
    return rc;
}

// Goes through EncryptWithNonce because encrypt_buffer picks its own nonce, which would make the
// output impossible to compare with a fixed text.
TEST(CipherVectors, EncryptionWithTheGivenNonceGivesTheVector) {
    for (const kvtest::CipherVector& v : kvtest::kCipherVectors) {
        SCOPED_TRACE(v.what);
        std::vector<uint8_t> plain = Bytes(v.plain);
        std::vector<uint8_t> nonce = Bytes(v.nonce);
        // Five spare bytes prove that the length comes back as the true size: 12 bytes of plain
        // text give an area of 45, and out_len must drop to 40 or the hexadecimal text would be
        // too long.
        std::vector<uint8_t> out(plain.size() + kOverhead + 5);
        DWORD out_len = static_cast<DWORD>(out.size());
        ASSERT_EQ(utilsdll::EncryptWithNonce(plain.data(), static_cast<DWORD>(plain.size()),
                                             out.data(), &out_len, v.password, nonce.data()),
                  0);
        EXPECT_EQ(Hex(out.data(), out_len), v.cipher);
    }
}

TEST(CipherVectors, DecryptionOfTheVectorGivesThePlainText) {
    for (const kvtest::CipherVector& v : kvtest::kCipherVectors) {
        SCOPED_TRACE(v.what);
        std::vector<uint8_t> plain;
        ASSERT_EQ(Decrypt(Bytes(v.cipher), v.password, plain), 0);
        EXPECT_EQ(plain, Bytes(v.plain));
    }
}

// GCM does not pad, so the overhead stays the same on both sides of the 16-byte AES block, which
// is why 15, 16 and 17 are among the sizes.
TEST(Cipher, RoundTripOfEverySizeAddsExactly28Bytes) {
    for (size_t size : {0u, 1u, 15u, 16u, 17u, 255u, 4096u, 100000u}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> plain(size);
        // The pattern repeats only after 256 bytes (index 36 gives 255, index 37 wraps to 6), so
        // swapped or repeated blocks would show up in the comparison.
        for (size_t i = 0; i < size; ++i)
            plain[i] = static_cast<uint8_t>(i * 7 + 3);
        std::vector<uint8_t> cipher = Encrypt(plain, u"round trip");
        ASSERT_EQ(cipher.size(), size + kOverhead);
        std::vector<uint8_t> back;
        ASSERT_EQ(Decrypt(cipher, u"round trip", back), 0);
        EXPECT_EQ(back, plain);
    }
}

// Reusing a nonce under one key breaks GCM, so two calls with the same password and text must
// differ in their first 12 bytes already.
TEST(Cipher, EachEncryptionTakesAFreshNonce) {
    std::vector<uint8_t> plain = Bytes("00112233445566778899");
    std::vector<uint8_t> a = Encrypt(plain, u"pw");
    std::vector<uint8_t> b = Encrypt(plain, u"pw");
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(std::vector<uint8_t>(a.begin(), a.begin() + 12),
              std::vector<uint8_t>(b.begin(), b.begin() + 12));
    EXPECT_NE(a, b);
}

TEST(Cipher, WrongPasswordFailsAndLeavesNoPlainText) {
    std::vector<uint8_t> plain = Bytes("5365637265742121");
    std::vector<uint8_t> cipher = Encrypt(plain, u"right");
    // Near misses in letter case, a trailing blank and a missing last character show that the
    // password is not folded, trimmed or matched by prefix.
    for (const char16_t* wrong : {u"wrong", u"Right", u"right ", u"righ"}) {
        std::vector<uint8_t> out;
        EXPECT_NE(Decrypt(cipher, wrong, out), 0);
        // The area holds neither the plain text nor the garbage that was there.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + plain.size()),
                  std::vector<uint8_t>(plain.size(), 0));
    }
}

// The 38 bytes are nonce (0 to 11), ciphertext (12 to 21) and tag (22 to 37), so flipping one bit
// at each index covers all three parts.
TEST(Cipher, AnyChangedByteIsRejected) {
    std::vector<uint8_t> cipher = Encrypt(Bytes("0102030405060708090a"), u"pw");
    for (size_t i = 0; i < cipher.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> damaged = cipher;
        damaged[i] ^= 0x01;
        std::vector<uint8_t> out;
        EXPECT_NE(Decrypt(damaged, u"pw", out), 0);
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> cut(cipher.begin(), cipher.end() - 1);
    EXPECT_NE(Decrypt(cut, u"pw", out), 0);
    // One byte less than nonce and tag together, so there cannot be a complete message even for an
    // empty plain text.
    EXPECT_NE(Decrypt(std::vector<uint8_t>(27, 0), u"pw", out), 0);
}

TEST(Cipher, EmptyOrNullPasswordFails) {
    std::vector<uint8_t> plain = Bytes("41424344");
    std::vector<uint8_t> out(plain.size() + kOverhead);
    for (const char16_t* password : {static_cast<const char16_t*>(nullptr), u""}) {
        DWORD out_len = static_cast<DWORD>(out.size());
        EXPECT_NE(encrypt_buffer(plain.data(), 4, out.data(), &out_len, password), 0);
        // The count must still be the capacity of 32 after the failure, so a caller can retry with
        // the same variable.
        EXPECT_EQ(out_len, out.size());
        std::vector<uint8_t> back;
        // The cipher is made with a valid password, which leaves the password given to Decrypt as
        // the only reason to fail.
        EXPECT_NE(Decrypt(Encrypt(plain, u"pw"), password, back), 0);
    }
}

TEST(Cipher, TooSmallOutputAreaFailsAndKeepsTheCount) {
    std::vector<uint8_t> plain(40, 0x61);
    std::vector<uint8_t> out(plain.size() + kOverhead);
    // 40 bytes need 68, and 67 are offered.
    DWORD out_len = static_cast<DWORD>(out.size() - 1);
    EXPECT_NE(encrypt_buffer(plain.data(), 40, out.data(), &out_len, u"pw"), 0);
    EXPECT_EQ(out_len, out.size() - 1);

    std::vector<uint8_t> cipher = Encrypt(plain, u"pw");
    std::vector<uint8_t> back(plain.size());
    DWORD back_len = static_cast<DWORD>(plain.size() - 1);
    EXPECT_NE(decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), back.data(),
                             &back_len, u"pw"),
              0);
    EXPECT_EQ(back_len, plain.size() - 1);
    // The same call succeeds once the capacity is exactly 40, so decryption asks for room for the
    // plain text only and not for the 28 bytes of overhead.
    back_len = static_cast<DWORD>(plain.size());
    EXPECT_EQ(decrypt_buffer(cipher.data(), static_cast<DWORD>(cipher.size()), back.data(),
                             &back_len, u"pw"),
              0);
    EXPECT_EQ(back, plain);
}

// One pointer is missing per call while the lengths stay plausible: 4 bytes need 32 of the 64
// available, and 32 bytes of cipher are above the minimum of 28.
TEST(Cipher, MissingBuffersFail) {
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[64];
    DWORD out_len = sizeof(out);
    EXPECT_NE(encrypt_buffer(nullptr, 4, out, &out_len, u"pw"), 0);
    EXPECT_NE(encrypt_buffer(data, 4, nullptr, &out_len, u"pw"), 0);
    EXPECT_NE(encrypt_buffer(data, 4, out, nullptr, u"pw"), 0);
    EXPECT_NE(decrypt_buffer(nullptr, 32, out, &out_len, u"pw"), 0);
    EXPECT_NE(decrypt_buffer(out, 32, out, nullptr, u"pw"), 0);
}

// More passwords than the key cache holds: evicted keys are derived again, and no password ever
// gets another's key.
TEST(Cipher, ManyPasswordsBeyondTheKeyCache) {
    std::vector<std::u16string> passwords;
    std::vector<std::vector<uint8_t>> ciphers;
    const std::vector<uint8_t> plain = Bytes("6b657920636163686521");
    for (int i = 0; i < 12; ++i) {
        // The names run from password-a to password-l and differ only in the last character, so a
        // cache that compared less than the whole password would mix them up.
        passwords.push_back(u"password-" + std::u16string(1, static_cast<char16_t>(u'a' + i)));
        ciphers.push_back(Encrypt(plain, passwords.back().c_str()));
    }
    // Going backwards starts with the passwords used last and ends with the oldest ones, whose
    // keys have had the most time to be evicted.
    for (int i = 11; i >= 0; --i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> back;
        ASSERT_EQ(Decrypt(ciphers[i], passwords[i].c_str(), back), 0);
        EXPECT_EQ(back, plain);
        // For i below 11 this password was used successfully in the pass before, so its key is a
        // likely one to be handed out by mistake; for 11 the index wraps to 0.
        EXPECT_NE(Decrypt(ciphers[i], passwords[(i + 1) % 12].c_str(), back), 0);
    }
}

// Several threads with several passwords share the key cache; every result must match its own
// password.
TEST(Cipher, ConcurrentCallsWithDifferentPasswords) {
    const std::u16string passwords[] = {u"alpha", u"beta", u"gamma", u"delta"};
    std::vector<std::thread> threads;
    // One int per thread, so the threads write to separate memory without a lock. A vector of bool
    // would pack the flags into shared bytes and make this a data race.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them through the join below.
        threads.emplace_back([&, t] {
            const std::u16string& mine = passwords[t % 4];
            const std::u16string& other = passwords[(t + 1) % 4];
            for (int i = 0; i < 20; ++i) {
                std::vector<uint8_t> plain(16 + i, static_cast<uint8_t>(t));
                std::vector<uint8_t> cipher(plain.size() + kOverhead);
                DWORD n = static_cast<DWORD>(cipher.size());
                std::vector<uint8_t> back(plain.size());
                DWORD m = static_cast<DWORD>(back.size());
                // A separate capacity for the wrong-password call, since m is rewritten by the
                // successful decryption.
                DWORD k = m;
                // The order matters: back is compared before the last call, which uses the same
                // area for the wrong password and may overwrite it.
                if (encrypt_buffer(plain.data(), static_cast<DWORD>(plain.size()), cipher.data(),
                                   &n, mine.c_str()) != 0 ||
                    decrypt_buffer(cipher.data(), n, back.data(), &m, mine.c_str()) != 0 ||
                    back != plain ||
                    decrypt_buffer(cipher.data(), n, back.data(), &k, other.c_str()) == 0)
                    ++failures[t];
            }
        });
    }
    // Joining first makes the threads' writes to failures visible here.
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// A password asked for by several threads at once (one sealing a byte ahead of the others, as
// the import does while it parses, the others encrypting and decrypting meanwhile) is derived
// once, and every call gets the right key.
TEST(Cipher, APasswordBeingDerivedIsWaitedForNotDerivedAgain) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A new password per round, because a key already in the cache would give a difference of
        // 0 instead of 1.
        const std::u16string password = u"derived-ahead-" + std::u16string(1, u'a' + round);
        // Only the difference counts, as earlier tests have raised the counter. It must be read
        // before the first thread starts.
        const uint64_t before = utilsdll::PasswordKeyDerivations();
        std::vector<std::thread> threads;
        std::vector<int> failures(6, 0);
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                const std::vector<uint8_t> plain(1 + t, static_cast<uint8_t>(t));
                std::vector<uint8_t> back;
                if (Decrypt(Encrypt(plain, password.c_str()), password.c_str(), back) != 0 ||
                    back != plain)
                    failures[t] = 1;
            });
        }
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(failures, std::vector<int>(6, 0));
        // Six threads make twelve calls between them, and just one may derive the key.
        EXPECT_EQ(utilsdll::PasswordKeyDerivations() - before, 1u);
        // With all threads finished, a further call must find the key in the cache, so the
        // difference stays at 1.
        EXPECT_FALSE(Encrypt({1, 2, 3}, password.c_str()).empty());
        EXPECT_EQ(utilsdll::PasswordKeyDerivations() - before, 1u);
    }
}

}  // namespace
