/*
 * Manages the password slot, the log handle and the facts known for one call, and hands out the
 * process's one session and its lock. FillPassword always leaves a zero at the end, which is where
 * PasswordText stops.
 */
#include "session/call_session.h"

#include "platform/secure.h"

namespace kv {

void CallSession::FillPassword(const char16_t* password) {
    if (password == nullptr)
        return;
    size_t i = 0;
    for (; i + 1 < kSessionPasswordChars && password[i] != u'\0'; ++i)
        SessionPassword[i] = password[i];
    // Zeroes the whole rest, not just one terminator: "abc" written over "secret" would otherwise
    // leave "et" in the slot.
    for (; i < kSessionPasswordChars; ++i)
        SessionPassword[i] = u'\0';
}

void CallSession::WipePassword() {
    SecureWipe(SessionPassword, sizeof(SessionPassword));
}

std::u16string CallSession::Password() const {
    return std::u16string(PasswordText());
}

std::u16string_view CallSession::PasswordText() const {
    size_t n = 0;
    while (n < kSessionPasswordChars && SessionPassword[n] != u'\0')
        ++n;
    // The view points into the slot itself, so a later FillPassword or WipePassword changes what
    // it shows.
    return std::u16string_view(SessionPassword, n);
}

void CallSession::ForgetCallFacts() {
    tabsWithoutFeature.reset();
    tabValuesWritten.reset();
    tabValuesKey.clear();
    signatureKeyMade = false;
    pendingValueKeys.CloseAll();
}

void CallSession::OpenLog() {
    if (LogHandle == nullptr)
        LogHandle = log_initialize(u"KV_CONFIGD");
}

void CallSession::CloseLog() {
    if (LogHandle != nullptr) {
        log_deinitialize(LogHandle);
        LogHandle = nullptr;
    }
}

CallSession& Session() {
    static CallSession session;
    return session;
}

std::recursive_mutex& SessionLock() {
    static std::recursive_mutex lock;
    return lock;
}

}  // namespace kv
