// Owning handles for SQLite connections and prepared statements, and one use of a prepared
// statement that always ends with a reset, so that no read lock outlives the call that took it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "handles/unique_any.h"
#include "winapi/winapi.h"

namespace kvwin {

struct StatementFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementPtr = handles::UniqueAny<sqlite3_stmt*, StatementFinalize>;

struct ConnectionClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using ConnectionPtr = handles::UniqueAny<sqlite3*, ConnectionClose>;

// The Win32 status for an SQLite result code (extended codes are read by their primary code).
LSTATUS SqliteStatus(int rc);

// Binds, steps and reads one prepared statement; resets it and clears its bindings at the end.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* stmt) : m_stmt(stmt) {}
    ~StatementUse() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

    StatementUse& Bind(int index, int64_t value) {
        Note(sqlite3_bind_int64(m_stmt, index, value));
        return *this;
    }
    // A copy of the bytes.
    StatementUse& Bind(int index, const void* data, size_t size) {
        return BindBlob(index, data, size, SQLITE_TRANSIENT);
    }
    StatementUse& Bind(int index, const std::string& bytes) {
        return Bind(index, bytes.data(), bytes.size());
    }
    // Bytes that stay where they are, unchanged, until this use ends: SQLite reads them in place
    // instead of copying them.
    StatementUse& BindInPlace(int index, const void* data, size_t size) {
        return BindBlob(index, data, size, SQLITE_STATIC);
    }
    // A string made for this use (a folded name, a sort key): kept here until the use ends and
    // bound in place.
    StatementUse& Bind(int index, std::string&& bytes) {
        if (m_keptCount == kKept)
            return Bind(index, bytes.data(), bytes.size());
        std::string& kept = m_kept[m_keptCount++];
        kept = std::move(bytes);
        return BindInPlace(index, kept.data(), kept.size());
    }

    // SQLITE_ROW, SQLITE_DONE or an error code (also a binding error met before).
    int Step() {
        if (m_bindError != SQLITE_OK)
            return m_bindError;
        return sqlite3_step(m_stmt);
    }

    int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    const void* Blob(int column) const { return sqlite3_column_blob(m_stmt, column); }
    size_t Bytes(int column) const {
        return static_cast<size_t>(sqlite3_column_bytes(m_stmt, column));
    }

private:
    // An empty blob stays a blob (never NULL), so that NOT NULL columns accept it.
    StatementUse& BindBlob(int index, const void* data, size_t size, sqlite3_destructor_type how) {
        if (size == 0)
            Note(sqlite3_bind_zeroblob(m_stmt, index, 0));
        else
            Note(sqlite3_bind_blob64(m_stmt, index, data, size, how));
        return *this;
    }
    void Note(int rc) {
        if (rc != SQLITE_OK && m_bindError == SQLITE_OK)
            m_bindError = rc;
    }

    static constexpr size_t kKept = 3;

    sqlite3_stmt* m_stmt;
    int m_bindError = SQLITE_OK;
    // Released after the destructor's reset and clearing of the bindings, which end SQLite's
    // reads of them.
    std::string m_kept[kKept];
    size_t m_keptCount = 0;
};

}  // namespace kvwin
