// Key and value rows of a large write transaction, written to the store by a thread of their own
// in the order they came, while the caller goes on to its next call. Whatever else uses the
// connection waits for them first (Drain), so that reads and writes land in the order of the
// calls. The first row that cannot be written fails the rest: none after it is written, and the
// failure is kept for the transaction to fail on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <sqlite3.h>

namespace kvwin {

// One row as the store writes it: a key row (with its row id and last write time) or a value
// row (`owner` is its key), its bytes where the caller keeps them.
struct RowView {
    bool isValue = false;
    int64_t owner = 0;                       // the parent of a key row, the key of a value row
    int64_t id = 0;                          // a key row's id
    int64_t written = 0, gen = 0, born = 0;  // a key row's marks
    int64_t type = 0;                        // a value row's type
    std::string_view name, fold, sortKey, data;
};

class RowWriter {
public:
    // `write` writes one row and returns SQLITE_DONE, or SQLite's error.
    explicit RowWriter(std::function<int(const RowView&)> write);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Writes the row, on the thread once the transaction has written enough rows to be worth
    // one (a copy of its bytes goes there), here before that or when no thread can be had.
    // SQLITE_OK, or the first failure.
    int Add(const RowView& row);
    // Whether rows may still be on their way to the store (then Drain before using it).
    bool Behind() const { return m_behind; }
    // Waits until every row given is written. SQLITE_OK, or the first failure.
    int Drain();
    // The first failure so far, without waiting (SQLITE_OK: none).
    int Failure() const { return m_failure.load(std::memory_order_acquire); }
    // The end of the transaction: drains, stops the thread and forgets the failure.
    void Stop();
    // In the child of a fork(): the parent's thread is not there, so nothing of it is touched.
    void AbandonAfterFork();

private:
    struct Shared;
    void Run(Shared& shared);
    void WriteAll(const std::string& rows);
    void Fail(int rc);

    std::function<int(const RowView&)> m_write;
    std::unique_ptr<Shared> m_shared;  // with the thread; null until one is started
    bool m_behind = false;
    bool m_noThread = false;  // one could not be started in this transaction
    size_t m_rows = 0;        // rows added in this transaction
    std::atomic<int> m_failure{SQLITE_OK};
};

}  // namespace kvwin
