// The password's key derivation (the slow step of the first protected text) started on a
// thread of its own, so that it runs while the call reads and parses its file; the utility
// library's key cache hands the key to the first use, which waits for it if need be.
#pragma once

#include <string_view>
#include <thread>

#include "platform/secure.h"

namespace kv {

class PasswordKeyAhead {
public:
    PasswordKeyAhead() = default;
    // Joins the thread: it never outlives the call that started it.
    ~PasswordKeyAhead() { Join(); }
    PasswordKeyAhead(const PasswordKeyAhead&) = delete;
    PasswordKeyAhead& operator=(const PasswordKeyAhead&) = delete;

    // Starts deriving the key of password (copied into a wiping buffer the thread owns). Does
    // nothing for an empty password, once started, or when no thread can be made (the first use
    // then derives the key itself).
    void Start(std::u16string_view password);
    // Waits for a derivation started, if any.
    void Join();

private:
    SecureBuffer<char16_t> m_password;
    std::thread m_thread;
};

}  // namespace kv
