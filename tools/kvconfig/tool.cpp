#include "tool.h"

#include <cstdio>

#include "exit_status.h"
#include "wide.h"
#ifndef _WIN32
#include "winapi/store.h"
#endif

namespace kvtool {

const kv_wchar* Tool::Password() const {
    return m_password ? KvText(m_password->str()) : nullptr;
}

void Tool::SetPassword(kv::SecureWString password) {
    m_password.emplace(std::move(password));
}

bool Tool::EnsureStore() {
#ifndef _WIN32
    if (m_store_open)
        return true;
    LSTATUS status = KvRegOpenStore();
    if (status != ERROR_SUCCESS) {
        Fail(kExitIoError, std::string("cannot open the registry store ") + KvRegStorePath() +
                               " (error " + std::to_string(status) + ")");
        return false;
    }
#endif
    m_store_open = true;
    return true;
}

void Tool::PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Tool::Fail(int status, const std::string& sentence) {
    std::fflush(stdout);
    std::string line = "kvconfig: ";
    if (!m_location.empty())
        line += m_location + ": ";
    line += sentence;
    line += '\n';
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    return status;
}

bool Tool::TakeStdin() {
    if (m_stdin_taken)
        return false;
    m_stdin_taken = true;
    return true;
}

}  // namespace kvtool
