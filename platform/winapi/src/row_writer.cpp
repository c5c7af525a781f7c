#include "row_writer.h"

#include <cstring>
#include <system_error>

namespace kvwin {

namespace {

// A transaction of fewer rows writes them itself: a thread costs more than it saves there.
constexpr size_t kRowsBeforeThread = 256;
// The rows go to the thread in batches of about this many bytes; beyond this many bytes queued
// the caller waits.
constexpr size_t kBatchBytes = 32 * 1024;
constexpr size_t kMostQueuedBytes = 1024 * 1024;

// A row in a batch: this header, then the bytes of its name, comparison key, ordering key and
// data. Batches are flat buffers, reused from batch to batch, so that a queued row costs no
// allocation on either thread.
struct RowHeader {
    int64_t owner, id, written, gen, born, type;
    uint32_t nameSize, foldSize, sortKeySize, dataSize;
    bool isValue;
};

void Append(std::string& rows, const RowView& row) {
    RowHeader header{row.owner,
                     row.id,
                     row.written,
                     row.gen,
                     row.born,
                     row.type,
                     static_cast<uint32_t>(row.name.size()),
                     static_cast<uint32_t>(row.fold.size()),
                     static_cast<uint32_t>(row.sortKey.size()),
                     static_cast<uint32_t>(row.data.size()),
                     row.isValue};
    rows.append(reinterpret_cast<const char*>(&header), sizeof header);
    rows.append(row.name).append(row.fold).append(row.sortKey).append(row.data);
}

}  // namespace

struct RowWriter::Shared {
    std::mutex mutex;
    std::condition_variable work;  // to the thread: a batch, a drain or the stop
    std::condition_variable done;  // to the caller: drained, or room in the queue
    std::string queued;            // rows, one after the other (see RowHeader)
    bool writing = false;          // the thread is writing a batch taken from `queued`
    bool draining = false;
    bool stopping = false;
    bool full = false;  // the caller waits for room
    std::thread thread;
};

RowWriter::RowWriter(std::function<int(const RowView&)> write) : m_write(std::move(write)) {}

RowWriter::~RowWriter() {
    Stop();
}

void RowWriter::Fail(int rc) {
    int none = SQLITE_OK;
    m_failure.compare_exchange_strong(none, rc, std::memory_order_acq_rel);
}

int RowWriter::Add(const RowView& row) {
    if (Failure() != SQLITE_OK)
        return Failure();
    ++m_rows;
    if (!m_shared && !m_noThread && m_rows > kRowsBeforeThread) {
        auto shared = std::make_unique<Shared>();
        try {
            shared->queued.reserve(kMostQueuedBytes);
            Shared* raw = shared.get();
            shared->thread = std::thread([this, raw] { Run(*raw); });
            m_shared = std::move(shared);
        } catch (const std::exception&) {  // no thread, or no memory for its queue
            m_noThread = true;
        }
    }
    if (!m_shared) {
        const int rc = m_write(row);
        if (rc != SQLITE_DONE)
            Fail(rc);
        return Failure();
    }
    Shared& shared = *m_shared;
    std::unique_lock<std::mutex> lock(shared.mutex);
    if (shared.queued.size() >= kMostQueuedBytes) {
        shared.full = true;
        shared.work.notify_one();
        shared.done.wait(lock, [&] { return shared.queued.size() < kMostQueuedBytes; });
    }
    const bool wasShort = shared.queued.size() < kBatchBytes;
    try {
        Append(shared.queued, row);
    } catch (const std::bad_alloc&) {
        Fail(SQLITE_NOMEM);
        return Failure();
    }
    if (wasShort && shared.queued.size() >= kBatchBytes)
        shared.work.notify_one();
    m_behind = true;
    return Failure();
}

void RowWriter::WriteAll(const std::string& rows) {
    size_t at = 0;
    while (at < rows.size() && Failure() == SQLITE_OK) {  // nothing after a failed row
        RowHeader header;
        std::memcpy(&header, rows.data() + at, sizeof header);
        at += sizeof header;
        RowView row;
        row.isValue = header.isValue;
        row.owner = header.owner;
        row.id = header.id;
        row.written = header.written;
        row.gen = header.gen;
        row.born = header.born;
        row.type = header.type;
        auto take = [&rows, &at](uint32_t size) {
            std::string_view bytes(rows.data() + at, size);
            at += size;
            return bytes;
        };
        row.name = take(header.nameSize);
        row.fold = take(header.foldSize);
        row.sortKey = take(header.sortKeySize);
        row.data = take(header.dataSize);
        const int rc = m_write(row);
        if (rc != SQLITE_DONE)
            Fail(rc);
    }
}

void RowWriter::Run(Shared& shared) {
    std::string batch;
    batch.reserve(kMostQueuedBytes);
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (true) {
        shared.work.wait(lock, [&] {
            return shared.stopping || shared.queued.size() >= kBatchBytes ||
                   ((shared.draining || shared.full) && !shared.queued.empty());
        });
        if (shared.queued.empty()) {
            if (shared.stopping)
                return;
            continue;
        }
        batch.swap(shared.queued);
        shared.writing = true;
        if (shared.full) {
            shared.full = false;
            shared.done.notify_all();
        }
        lock.unlock();
        WriteAll(batch);
        batch.clear();
        lock.lock();
        shared.writing = false;
        if (shared.draining && shared.queued.empty())
            shared.done.notify_all();
    }
}

int RowWriter::Drain() {
    if (m_shared && m_behind) {
        Shared& shared = *m_shared;
        std::unique_lock<std::mutex> lock(shared.mutex);
        shared.draining = true;
        shared.work.notify_one();
        shared.done.wait(lock, [&] { return shared.queued.empty() && !shared.writing; });
        shared.draining = false;
    }
    m_behind = false;
    return Failure();
}

void RowWriter::Stop() {
    Drain();
    if (m_shared) {
        {
            std::lock_guard<std::mutex> lock(m_shared->mutex);
            m_shared->stopping = true;
        }
        m_shared->work.notify_one();
        m_shared->thread.join();
        m_shared.reset();
    }
    m_noThread = false;
    m_rows = 0;
    m_failure.store(SQLITE_OK, std::memory_order_release);
}

void RowWriter::AbandonAfterFork() {
    (void)m_shared.release();  // its thread and lock belong to the parent
    m_behind = false;
    m_noThread = false;
    m_rows = 0;
    m_failure.store(SQLITE_OK, std::memory_order_release);
}

}  // namespace kvwin
