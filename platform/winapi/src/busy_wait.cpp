#include "busy_wait.h"

#include <time.h>

#include <chrono>

namespace kvwin {

namespace {

constexpr long kStepNs = 1000 * 1000;

// SQLite calls this on the thread that waits, with count 0 at the start of each wait.
int WaitOneStep(void* /*unused*/, int count) {
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        started = now;
    if (now - started >= std::chrono::milliseconds(kBusyWaitMs))
        return 0;
    struct timespec pause = {0, kStepNs};
    nanosleep(&pause, nullptr);
    return 1;
}

}  // namespace

void WaitInEqualSteps(sqlite3* db) {
    sqlite3_busy_handler(db, WaitOneStep, nullptr);
}

}  // namespace kvwin
