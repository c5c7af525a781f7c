// Where the password of the library calls comes from: the first line of a password file, else
// the environment variable KVCONFIG_PASSWORD, else none. Never from the command line, where other
// users of the machine can read it.
#pragma once

#include <optional>
#include <string>

#include "platform/secure.h"

namespace kvtool {

struct PasswordSource {
    std::optional<std::string> file;  // --password-file
};

enum class PasswordOutcome {
    kNone,        // no password: the calls get null
    kLoaded,      // password holds it
    kUnreadable,  // the password file cannot be read
    kNotText,     // the password is not UTF-8 text
};

// Loads the password into password. On failure error holds one sentence naming the file and
// what was wrong. The environment copy of KVCONFIG_PASSWORD is overwritten and removed once read.
PasswordOutcome LoadPassword(const PasswordSource& source, kv::SecureWString& password,
                             std::string& error);

// The first line of a file (without its line end), read through buffers that are wiped
// afterwards; "-" reads standard input. For secrets kept in files: the password and credential
// texts. On failure error receives the system's reason.
bool ReadSecretLine(const std::string& file, kv::SecureAString& line, std::string& error);

}  // namespace kvtool
