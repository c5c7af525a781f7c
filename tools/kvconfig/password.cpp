/*
 * Fetches the library calls' password from a file, standard input or an environment variable and
 * delivers it as UTF-16. LoadPassword picks the source, ReadSecretLine reads a file's first line,
 * and DecodeSecret converts it. Along the way the secret is kept in wiping types, and the
 * environment's copy is overwritten after it is read.
 */
#include "password.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/unique_handle.h"
#include "utf.h"

#ifdef _WIN32
#include "platform/environment.h"
#endif

namespace kvtool {

namespace {

constexpr const char* kPasswordVariable = "KVCONFIG_PASSWORD";
constexpr size_t kFirstCapacity = 256;

// UTF-8 secret text to UTF-16, straight into the secret's own string.
bool DecodeSecret(const std::string& utf8, kv::SecureWString& wide) {
    // Wiped first so that no earlier secret survives, and again on failure so that the caller
    // never sees a partly decoded one.
    wide.Wipe();
    if (DecodeUtf8Into(utf8.data(), utf8.size(), wide.str()))
        return true;
    wide.Wipe();
    return false;
}

}  // namespace

bool ReadSecretLine(const std::string& file, kv::SecureAString& line, std::string& error) {
    platform::UniqueFile in(file == "-" ? stdin : std::fopen(file.c_str(), "rb"));
    if (!in) {
        error = std::strerror(errno);
        return false;
    }
    // setvbuf must come before the first read from the stream, so it stands directly after the
    // open.
    std::setvbuf(in.Get(), nullptr, _IONBF, 0);  // no stdio buffer keeps a copy of the secret
    // Grown by doubling into fresh buffers; each old one wipes itself when it is replaced.
    kv::SecureBuffer<char> buffer(kFirstCapacity);
    size_t length = 0;
    int c;
    while ((c = std::fgetc(in.Get())) != EOF && c != '\n') {
        // Grows from 256 to 512, 1024 and so on. There is no upper limit: the line may be as long
        // as memory allows.
        if (length == buffer.size()) {
            kv::SecureBuffer<char> bigger(buffer.size() * 2);
            std::memcpy(bigger.data(), buffer.data(), length);
            buffer = std::move(bigger);
        }
        buffer[length++] = static_cast<char>(c);
    }
    // fgetc returns EOF both at the end and on an error; ferror separates them, so a half-read
    // secret is not taken for a whole one.
    if (std::ferror(in.Get())) {
        error = std::strerror(errno);
        return false;
    }
    // Removes the carriage return of a Windows line end, one at most. An empty first line is a
    // success with an empty result.
    if (length > 0 && buffer[length - 1] == '\r')
        --length;
    line.Wipe();
    // Reserving first lets assign write into one allocation, so no outgrown block with part of the
    // secret is left behind.
    line.str().reserve(length);
    line.str().assign(buffer.data(), length);
    return true;
}

PasswordOutcome LoadPassword(const PasswordSource& source, kv::SecureWString& password,
                             std::string& error) {
    kv::SecureAString utf8;
    // A password file takes precedence: once one is named, a failure to read it is reported and
    // the variable is not tried instead.
    if (source.file) {
        std::string reason;
        if (!ReadSecretLine(*source.file, utf8, reason)) {
            error = "cannot read the password file " + *source.file + ": " + reason;
            return PasswordOutcome::kUnreadable;
        }
        if (!DecodeSecret(utf8.str(), password)) {
            error = "the password file " + *source.file + " does not hold UTF-8 text";
            return PasswordOutcome::kNotText;
        }
        return PasswordOutcome::kLoaded;
    }
#ifdef _WIN32
    // The process's UTF-16 environment: the C library's copy holds the ANSI code page's form,
    // which cannot carry every character of a password.
    if (!platform::ReadEnvironmentUtf8(kPasswordVariable, utf8.str()))
        return PasswordOutcome::kNone;
    // The C library may hold a second copy in the ANSI code page. It is overwritten in place
    // before _putenv_s removes the entry, because its address is not to be used afterwards.
    if (char* narrow = std::getenv(kPasswordVariable))
        kv::SecureWipe(narrow, std::strlen(narrow));
    _putenv_s(kPasswordVariable, "");
    SetEnvironmentVariableW(L"KVCONFIG_PASSWORD", nullptr);
#else
    char* variable = std::getenv(kPasswordVariable);
    if (variable == nullptr)
        return PasswordOutcome::kNone;
    // Measured before the wipe, which leaves no text to measure. The order copy, wipe, unsetenv
    // matters: after unsetenv the pointer may no longer be used.
    size_t length = std::strlen(variable);
    utf8.str().reserve(length);
    utf8.str().assign(variable, length);
    kv::SecureWipe(variable, length);
    unsetenv(kPasswordVariable);
#endif
    if (!DecodeSecret(utf8.str(), password)) {
        error = std::string("the variable ") + kPasswordVariable + " does not hold UTF-8 text";
        return PasswordOutcome::kNotText;
    }
    return PasswordOutcome::kLoaded;
}

}  // namespace kvtool
