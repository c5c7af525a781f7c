#include "session/password_key_ahead.h"

#include <system_error>

#include "utilsdll.h"

namespace kv {

namespace {

// One byte sealed: the nonce, the byte and the tag.
constexpr DWORD kSealedBytes = 12 + 1 + 16;

}  // namespace

void PasswordKeyAhead::Start(std::u16string_view password) {
    if (password.empty() || m_thread.joinable())
        return;
    m_password = SecureBuffer<char16_t>(password.size() + 1);
    std::char_traits<char16_t>::copy(m_password.data(), password.data(), password.size());
    try {
        // The utility library keeps a password's key once an encryption has derived it, and a
        // use of the password meanwhile waits for that derivation: one byte is enough.
        m_thread = std::thread([this] {
            const BYTE byte = 0;
            BYTE sealed[kSealedBytes];
            DWORD length = sizeof(sealed);
            encrypt_buffer(&byte, 1, sealed, &length, m_password.data());
        });
    } catch (const std::system_error&) {
        // No thread: nothing started, the first protected text derives the key.
    }
}

void PasswordKeyAhead::Join() {
    if (m_thread.joinable())
        m_thread.join();
    m_password.Wipe();
}

}  // namespace kv
