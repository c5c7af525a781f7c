// Fixed vectors of the cipher format: PBKDF2-HMAC-SHA256 (salt "kvconfig-pbkdf2-v1", 100000
// iterations) of the password's UTF-16LE bytes, AES-256-GCM under that key with the given nonce,
// output nonce || ciphertext || tag. Computed with Python's hashlib and cryptography packages,
// independently of this library; a build on any OS must reproduce them byte for byte.
#pragma once

namespace kvtest {

struct CipherVector {
    const char* what;
    const char16_t* password;
    const char* nonce;   // hexadecimal
    const char* plain;   // hexadecimal
    const char* cipher;  // hexadecimal, upper case
};

inline constexpr CipherVector kCipherVectors[] = {
    {"ascii password, short text", u"correct horse battery staple", "000102030405060708090a0b",
     "68656c6c6f2c20776f726c64",
     "000102030405060708090A0B63F62042EED9EF4AC64D23B3EC2F42008A387D67D010845ADDD06698"},
    {"non-ascii password with a surrogate pair, empty text", u"p\u00e4ssw\u00f6rd\u20ac\U0001F511",
     "f0e1d2c3b4a5968778695a4b", "", "F0E1D2C3B4A5968778695A4B24F4C49A8D218F8801433463208D7956"},
    {"machine identifier as password, UTF-16LE record with terminator",
     u"3f2a9c1e0b7d4e5fa1c2d3e4f5061728", "a1a2a3a4a5a6a7a8a9aaabac",
     "530065006300720065007400200074006500780074000000",
     "A1A2A3A4A5A6A7A8A9AAABAC895B1679F9E36A37E6512385841E9C6CEF44AA366A0346BB9F84094065AF6A14DC"
     "30325035D6A447"},
    {"one-character password, 100 bytes over several blocks", u"x", "ffffffffffffffffffffffff",
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c"
     "2d2e2f303132333435363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f50515253545556575859"
     "5a5b5c5d5e5f60616263",
     "FFFFFFFFFFFFFFFFFFFFFFFF1E7B6AC3FEC8EA14A75C67550F113537E13795143AB66471C9D85884198949AD60"
     "C8889C119193DEFAD926EA74A0180212E5A1A309931CA2F37757600EF8CE66FB8BE73417CC61AE062A9DE0F61F"
     "D3A31DEB828AE6B2871D17C3BD5B687D0D4F5499CDAB284575B11200134822E2237F97EF3E3C"},
};

}  // namespace kvtest
