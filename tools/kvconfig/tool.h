// What every command of one tool run shares: the password, the registry store, where the
// command came from (the command line or a batch line), and the way results and failures are
// printed.
#pragma once

#include <optional>
#include <string>

#include "kvconfigd.h"
#include "platform/secure.h"

namespace kvtool {

class Tool {
public:
    Tool() = default;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The password for the library calls; null when none was given.
    const kv_wchar* Password() const;
    void SetPassword(kv::SecureWString password);

    // Opens the registry store once; prints the failure and returns false when it cannot be
    // opened.
    bool EnsureStore();

    // One line to stdout, flushed at once so that a program reading it sees it.
    void PrintLine(const std::string& line);
    // One sentence to stderr ("kvconfig: [batch line N: ]sentence"); returns status.
    int Fail(int status, const std::string& sentence);

    // Where the command being run came from: empty on the command line, "FILE line N" in a batch.
    void SetLocation(std::string location) { m_location = std::move(location); }
    bool InBatch() const { return !m_location.empty(); }

    // Standard input can be read once: by a batch, a .reg file or a credential text.
    bool TakeStdin();

private:
    std::optional<kv::SecureWString> m_password;
    bool m_store_open = false;
    bool m_stdin_taken = false;
    std::string m_location;
};

}  // namespace kvtool
