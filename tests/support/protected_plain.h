// What a protected element text ("EncX " and the cipher in hex) holds: its plain bytes, for
// tests that check which code page's bytes were protected.
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "regtree/protected_value.h"
#include "utilsdll.h"

namespace kvtest {

// The plain bytes inside an "EncX " text, decrypted with password; a text that does not decode
// or decrypt fails the calling test.
inline std::string PlainBytes(const std::u16string& text, const char16_t* password) {
    uint8_t* cipher = nullptr;
    size_t count = 0;
    EXPECT_TRUE(kv::DecodeHex(text.substr(5), &cipher, &count));
    std::string plain(count, '\0');
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_EQ(decrypt_buffer(cipher, static_cast<DWORD>(count), reinterpret_cast<BYTE*>(&plain[0]),
                             &length, password),
              0);
    std::free(cipher);
    plain.resize(length);
    return plain;
}

}  // namespace kvtest
