// Control of the SQLite file that holds the Linux registry: which file is used, and the
// transactions that make one exported call land whole or not at all.
#pragma once

#include "winapi/winapi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Selects the store file for this process. Null or empty: the default location
// (KVCONFIG_REGISTRY, else for root /var/lib/kvconfig/registry.db, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/kvconfig/registry.db).
// Closes the store in use, if any; the new one is opened (and created) on first use.
// Returns ERROR_SUCCESS, or ERROR_BUSY while a transaction is open.
KV_WINAPI_EXPORT LSTATUS KvRegUseStore(const char* path);

// The path of the store file in use or about to be used (UTF-8, owned by the library).
KV_WINAPI_EXPORT const char* KvRegStorePath(void);

// Opens the store now, so that a caller can report a store that cannot be opened.
KV_WINAPI_EXPORT LSTATUS KvRegOpenStore(void);

// Copies the store in use, as last committed, into a new file at copy_path (mode 0600; the
// file must not exist yet) with SQLite's backup API, and selects the copy for this process as
// KvRegUseStore(copy_path) would: what is written from now on lands in the copy, and the store
// itself is only read. KvRegUseStore with the store's path selects it again. A store file that
// does not exist yet gives an empty copy. Returns ERROR_SUCCESS; ERROR_BUSY while a transaction
// is open; ERROR_CANTOPEN when copy_path cannot be created; another code when the store cannot
// be read.
KV_WINAPI_EXPORT LSTATUS KvRegUseStoreCopy(const char* copy_path);

// Transactions nest: only the outermost Begin/Commit pair reaches SQLite. Everything written
// between the outermost Begin and its Commit lands together; Rollback, or a process that dies
// first, leaves the store as it was. Begin waits for other processes' writers (busy timeout).
KV_WINAPI_EXPORT LSTATUS KvRegBeginTransaction(void);
KV_WINAPI_EXPORT LSTATUS KvRegCommitTransaction(void);
KV_WINAPI_EXPORT LSTATUS KvRegRollbackTransaction(void);

// A read transaction: everything read between Begin and End sees one committed state of the
// store. It holds the store's read lock, so a writer of another process that commits meanwhile
// waits until End (its busy timeout); Begin itself waits while such a commit is under way.
// Writes inside it are refused (ERROR_ACCESS_DENIED). Inside a transaction of this thread it
// nests and adds nothing.
KV_WINAPI_EXPORT LSTATUS KvRegBeginReadTransaction(void);
KV_WINAPI_EXPORT LSTATUS KvRegEndReadTransaction(void);

// How many times this process has looked a subkey up by its name in the store file since the
// file was opened: what the caches of paths walked and keys made spare. For tests and
// diagnostics; 0 while no file is open.
KV_WINAPI_EXPORT uint64_t KvRegSubkeyLookups(void);
// The same for values looked up by their name (RegQueryValueEx).
KV_WINAPI_EXPORT uint64_t KvRegValueLookups(void);

#ifdef __cplusplus
}
#endif
