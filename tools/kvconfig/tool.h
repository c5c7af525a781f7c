// What every command of one tool run shares: the password, the registry store, where the
// command came from (the command line or a batch line), and the way results and failures are
// printed.
#pragma once

#include <optional>
#include <string>

#include "file_io.h"
#include "kvconfigd.h"
#include "platform/secure.h"

namespace kvtool {

enum class StoreUse;

class Tool {
public:
    Tool() = default;
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // The password for the library calls; null when none was given.
    const kv_wchar* Password() const;
    void SetPassword(kv::SecureWString password);

    // Makes the registry store ready for a command that uses it as use says (a dry run only
    // reads it). Returns 0, or the status of the failure it printed: a store that a read finds
    // missing, a named store whose folder does not exist, a store that cannot be opened.
    int EnsureStore(StoreUse use, bool dry_run);
    // --allow-undecoded: imports go ahead with protected texts that do not decode.
    bool AllowUndecoded() const { return m_allow_undecoded; }
    void SetAllowUndecoded(bool allow) { m_allow_undecoded = allow; }
    // The store was named (--registry, KVCONFIG_REGISTRY) rather than the default one.
    void SetStoreNamed(bool named) { m_store_named = named; }

    // One line to stdout, flushed at once so that a program reading it sees it.
    void PrintLine(const std::string& line);
    // One sentence to stderr ("kvconfig: [batch line N: ]sentence"); returns status.
    int Fail(int status, const std::string& sentence);

    // Where the command being run came from: empty on the command line, "FILE line N" in a batch.
    void SetLocation(std::string location) { m_location = std::move(location); }
    bool InBatch() const { return !m_location.empty(); }

    // Standard input can be read once: by a batch, a .reg file or a credential text.
    bool TakeStdin();
    // Makes a file argument ready for the library to read ("-": a copy of standard input).
    // Returns 0, or the status of the failure it printed.
    int OpenInput(const std::string& argument, InputFile& input);

private:
    std::optional<kv::SecureWString> m_password;
    bool m_store_open = false;
    bool m_store_named = false;
    bool m_allow_undecoded = false;
    bool m_stdin_taken = false;
    std::string m_location;
};

}  // namespace kvtool
