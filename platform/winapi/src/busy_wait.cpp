#include "busy_wait.h"

#include <time.h>

#include <chrono>
#include <random>

namespace kvwin {

namespace {

// Each look comes after 0.2 to 1.8 ms, drawn afresh: with a fixed step a waiter can fall into
// step with a writer that begins again at once, and miss every gap between its transactions.
constexpr long kShortestStepNs = 200 * 1000;
constexpr long kLongestStepNs = 1800 * 1000;

// SQLite calls this on the thread that waits, with count 0 at the start of each wait.
int WaitOneStep(void* /*unused*/, int count) {
    thread_local std::chrono::steady_clock::time_point started;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        started = now;
    if (now - started >= std::chrono::milliseconds(kBusyWaitMs))
        return 0;
    thread_local std::minstd_rand draw(std::random_device{}());
    std::uniform_int_distribution<long> step(kShortestStepNs, kLongestStepNs);
    struct timespec pause = {0, step(draw)};
    nanosleep(&pause, nullptr);
    return 1;
}

}  // namespace

void WaitInShortSteps(sqlite3* db) {
    sqlite3_busy_handler(db, WaitOneStep, nullptr);
}

}  // namespace kvwin
