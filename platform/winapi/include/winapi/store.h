// Control of the SQLite file that holds the Linux registry: which file is used, and the
// transactions that make one exported call land whole or not at all.
#pragma once

#include "winapi/winapi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Selects the store file for this process. Null or empty: the default location
// (KVCONFIG_REGISTRY, else ${XDG_STATE_HOME:-$HOME/.local/state}/kvconfig/registry.db).
// Closes the store in use, if any; the new one is opened (and created) on first use.
// Returns ERROR_SUCCESS, or ERROR_BUSY while a transaction is open.
KV_WINAPI_EXPORT LSTATUS KvRegUseStore(const char* path);

// The path of the store file in use or about to be used (UTF-8, owned by the library).
KV_WINAPI_EXPORT const char* KvRegStorePath(void);

// Opens the store now, so that a caller can report a store that cannot be opened.
KV_WINAPI_EXPORT LSTATUS KvRegOpenStore(void);

// Transactions nest: only the outermost Begin/Commit pair reaches SQLite. Everything written
// between the outermost Begin and its Commit lands together; Rollback, or a process that dies
// first, leaves the store as it was. Begin waits for other processes' writers (busy timeout).
KV_WINAPI_EXPORT LSTATUS KvRegBeginTransaction(void);
KV_WINAPI_EXPORT LSTATUS KvRegCommitTransaction(void);
KV_WINAPI_EXPORT LSTATUS KvRegRollbackTransaction(void);

#ifdef __cplusplus
}
#endif
