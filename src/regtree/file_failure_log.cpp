/*
 * Writes one line to the session's open log, or else to a log opened just for it; when that cannot
 * be opened either, the line is dropped silently.
 */
#include "regtree/file_failure_log.h"

#include "common/text.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

void LogFileFailure(const char16_t* action, const std::u16string& path, const std::string& step,
                    const std::string& reason) {
    CallSession& session = Session();
    LOG_HANDLE log = session.LogHandle;
    const bool own = log == nullptr;
    if (own)
        log = log_initialize(u"KV_CONFIGD");
    if (log == nullptr)
        return;
    log_debug_fmt(log, u"Could not %s %s: %s: %s.", action, path.c_str(), AnsiToWide(step).c_str(),
                  AnsiToWide(reason).c_str());
    // The session's own handle must stay open for the rest of the call.
    if (own)
        log_deinitialize(log);
}

}  // namespace kv
