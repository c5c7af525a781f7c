// How a store connection waits for the locks of other processes' connections.
#pragma once

#include <sqlite3.h>

namespace kvwin {

// How long a call waits for other processes' writers before it reports the store busy.
constexpr int kBusyWaitMs = 10000;

// Makes the connection wait for a lock in short steps until kBusyWaitMs have passed.
// SQLite's own timeout backs off to 100 ms sleeps, so a writer that has waited long looks
// rarely and loses the lock to every newcomer; with short steps the waiters take their turns.
void WaitInShortSteps(sqlite3* db);

}  // namespace kvwin
