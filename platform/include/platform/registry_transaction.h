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

// Whether registry writes of one call may come from more than one thread. On Windows every
// write lands by itself, from whichever thread; on Linux the store's transaction belongs to the
// thread that opened it, and a write from another thread waits until that transaction ends.
#ifdef _WIN32
inline constexpr bool kRegistryWritesFromAnyThread = true;
#else
inline constexpr bool kRegistryWritesFromAnyThread = false;
#endif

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

// A scope that reads one committed state of the registry: on Linux a read transaction of the
// store (a writer of another process waits to commit until the scope ends); on Windows, where the
// registry has none, nothing (readers there check what they read themselves).
class RegistryReadTransaction {
public:
    RegistryReadTransaction() {
#ifndef _WIN32
        m_status = KvRegBeginReadTransaction();
#endif
    }
    ~RegistryReadTransaction() {
#ifndef _WIN32
        if (m_status == ERROR_SUCCESS)
            KvRegEndReadTransaction();
#endif
    }
    RegistryReadTransaction(const RegistryReadTransaction&) = delete;
    RegistryReadTransaction& operator=(const RegistryReadTransaction&) = delete;

    // ERROR_SUCCESS when the transaction was opened (or there is nothing to open), else why not.
    LSTATUS Status() const {
        return m_status;
    }

private:
    LSTATUS m_status = ERROR_SUCCESS;
};

}  // namespace platform
