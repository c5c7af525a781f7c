/*
 * Holds the state that the commands of one run share. The store is opened by the first command
 * that needs it and then stays marked as open, and standard input can be claimed once. Results go
 * to stdout and failures to stderr, and Fail hands its status back so that a caller can report and
 * return in one statement.
 */
#include "tool.h"

#include <cstdio>

#include "command.h"
#include "exit_status.h"
#include "wide.h"
#ifndef _WIN32
#include "store_failure.h"
#include "winapi/store.h"
#endif

namespace kvtool {

const kv_wchar* Tool::Password() const {
    return m_password ? KvText(m_password->str()) : nullptr;
}

void Tool::SetPassword(kv::SecureWString password) {
    m_password.emplace(std::move(password));
}

int Tool::EnsureStore(StoreUse use, bool dry_run) {
    // m_store_open is set only after a success, so a later command tries again after a failure.
    if (use == StoreUse::kNone || m_store_open)
        return kExitOk;
#ifndef _WIN32
    const std::string path = KvRegStorePath();
    StoreFile file = InspectStoreFile(path);
    // Only the default location's folder is made: a named store in a folder that is not
    // there is a mistyped path, and a read makes no store at all.
    if (file == StoreFile::kNoFolder && (m_store_named || use == StoreUse::kRead || dry_run))
        return Fail(kExitNoInput, "no registry store at " + path + ": the folder " +
                                      ParentFolder(path) + " does not exist");
    // A missing file passes for a real write, and so does a missing folder at the default
    // location; both go on to KvRegOpenStore.
    if (file == StoreFile::kMissing && (use == StoreUse::kRead || dry_run))
        return Fail(kExitNoInput, "no registry store at " + path);
    LSTATUS status = KvRegOpenStore();
    if (status != ERROR_SUCCESS) {
        StoreFailureText failure = DescribeStoreFailure(path, status);
        return Fail(failure.status, failure.sentence);
    }
#else
    (void)dry_run;
#endif
    m_store_open = true;
    return kExitOk;
}

void Tool::PrintLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int Tool::Fail(int status, const std::string& sentence) {
    // Flushed first, so that earlier result lines come before this sentence when both streams go
    // to the same place.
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

int Tool::OpenInput(const std::string& argument, InputFile& input) {
    // The claim on standard input is made before the open and stays taken even if the open fails.
    if (argument == "-" && !TakeStdin())
        return Fail(kExitUsage, "standard input is already in use");
    std::string reason;
    if (!input.Open(argument, reason))
        return Fail(kExitNoInput, "cannot read " + input.Name() + ": " + reason);
    return kExitOk;
}

}  // namespace kvtool
