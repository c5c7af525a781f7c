// A scope that holds one registry transaction: what is written inside lands together when
// Commit is called, and not at all when the scope ends without it or the process dies first.
// Scopes nest; only the outermost one commits. On Windows the real registry has no such
// transactions and the scope does nothing.
#pragma once

#include "platform/win32.h"
#ifndef _WIN32
#include "winapi/store.h"
#endif

namespace platform {

class RegistryTransaction {
public:
    RegistryTransaction() {
#ifndef _WIN32
        m_active = KvRegBeginTransaction() == ERROR_SUCCESS;
#endif
    }
    ~RegistryTransaction() {
#ifndef _WIN32
        if (m_active)
            KvRegRollbackTransaction();
#endif
    }
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;

    // True when the transaction was opened (Linux) or there is nothing to open (Windows).
    bool Active() const {
#ifndef _WIN32
        return m_active;
#else
        return true;
#endif
    }

    // Makes what was written inside land. Returns false when the store refused the commit, in
    // which case nothing landed.
    bool Commit() {
#ifndef _WIN32
        if (!m_active)
            return false;
        m_active = false;
        return KvRegCommitTransaction() == ERROR_SUCCESS;
#else
        return true;
#endif
    }

private:
#ifndef _WIN32
    bool m_active = false;
#endif
};

}  // namespace platform
