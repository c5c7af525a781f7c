/*
 * Scopes nest on one thread: the depth counter, guarded by the recursive lock, marks the first one
 * as outermost. That scope alone clears the session's call facts, puts the numbering back and
 * posts the notice. An inner scope, such as that of ExportToXml run from AdvancedOp, commits
 * through its own transaction object and leaves the notice pending.
 */
#include "entry/call_scope.h"

#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

const char16_t kServicePipeName[] = u"\\\\.\\pipe\\TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";

namespace {

struct DeferredNotice {
    uint32_t code;
    uint32_t session;
};

// Guarded by SessionLock(), which every scope holds.
int g_depth = 0;
std::optional<DeferredNotice> g_notice;

}  // namespace

CallScope::CallScope() : m_lock(SessionLock()) {
    m_outermost = (g_depth++ == 0);
    CallSession& session = Session();
    if (m_outermost)
        session.ForgetCallFacts();
    m_numbering = {session.processCounter, session.signatureCounter, session.fileCounter,
                   session.registryCounter, session.gatewayEntryCounter};
}

CallScope::~CallScope() {
    if (m_outermost) {
        g_notice.reset();
        CallSession& session = Session();
        session.ForgetCallFacts();
        // Without a successful commit each counter returns to its value at entry: a fileCounter
        // that went from 5 to 8 is 5 again.
        if (!m_committed) {
            session.processCounter = m_numbering.process;
            session.signatureCounter = m_numbering.signature;
            session.fileCounter = m_numbering.file;
            session.registryCounter = m_numbering.registry;
            session.gatewayEntryCounter = m_numbering.gatewayEntry;
        }
    }
    --g_depth;
}

bool CallScope::Commit() {
    if (!m_outermost)
        return m_transaction.Commit();
    if (!m_transaction.Commit()) {
        g_notice.reset();
        return false;
    }
    m_committed = true;
    if (g_notice) {
        DeferredNotice notice = *g_notice;
        g_notice.reset();
        MsgPipe_PostMessage(kServicePipeName, kChangeNoticeMessage, notice.code, notice.session, 0,
                            0);
    }
    return true;
}

void CallScope::DeferChangeNotice(uint32_t code, uint32_t session) {
    // A later request replaces an earlier one, so one commit posts at most one notice.
    g_notice = DeferredNotice{code, session};
}

}  // namespace kv
