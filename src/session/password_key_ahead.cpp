#include "session/password_key_ahead.h"

#include <system_error>

#include "utilsdll.h"

namespace kv {

void PasswordKeyAhead::Start(std::u16string_view password) {
    if (password.empty() || m_thread.joinable())
        return;
    m_password = SecureBuffer<char16_t>(password.size() + 1);
    std::char_traits<char16_t>::copy(m_password.data(), password.data(), password.size());
    try {
        m_thread = std::thread([this] { derive_buffer_key(m_password.data()); });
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
