// The store controls of winapi/store.h.
#include "winapi/store.h"

#include "registry_store.h"

using kvwin::Store;

extern "C" {

// Each call here goes through Store::Instance() and hands back its result unchanged, so this C
// interface holds no state of its own.
LSTATUS KvRegUseStore(const char* path) {
    return Store::Instance().UseStore(path);
}

// The pointer comes from the Store; KvRegUseStoreCopy copies the text before it selects another
// path.
const char* KvRegStorePath(void) {
    return Store::Instance().Path();
}

LSTATUS KvRegOpenStore(void) {
    return Store::Instance().OpenNow();
}

LSTATUS KvRegBeginTransaction(void) {
    return Store::Instance().BeginTransaction();
}

LSTATUS KvRegCommitTransaction(void) {
    return Store::Instance().CommitTransaction();
}

LSTATUS KvRegRollbackTransaction(void) {
    return Store::Instance().RollbackTransaction();
}

LSTATUS KvRegBeginReadTransaction(void) {
    return Store::Instance().BeginReadTransaction();
}

LSTATUS KvRegEndReadTransaction(void) {
    return Store::Instance().EndReadTransaction();
}

// Counts runs of the FindKey statement, not calls of the registry functions.
uint64_t KvRegSubkeyLookups(void) {
    return Store::Instance().StatementRuns(kvwin::Sql::FindKey);
}

uint64_t KvRegValueLookups(void) {
    return Store::Instance().StatementRuns(kvwin::Sql::FindValue);
}

}  // extern "C"
