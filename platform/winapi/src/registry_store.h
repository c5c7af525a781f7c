// The one SQLite connection of this process that holds the registry: where the file is, its
// schema and prepared statements, the open handles, and the transactions (the caller's nested
// ones, and the one that makes each exported call land whole).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "key_handle.h"
#include "mapped_table.h"
#include "row_writer.h"
#include "sqlite_statement.h"
#include "winapi/winapi.h"

namespace kvwin {

// The prepared statements of the store, prepared once when the store is opened.
enum class Sql : int {
    FindKey,           // ?1 parent, ?2 fold -> id, gen, written, born
    InsertKey,         // ?1 parent, ?2 name, ?3 fold, ?4 sort key, ?5 written, ?6 gen, ?7 born,
                       // ?8 id (null: a new one)
    LastKeyId,         // -> the largest key row id
    KeyState,          // ?1 id -> gen, written, parent, born
    TouchKey,          // ?1 id, ?2 written
    ListSubkeys,       // ?1 parent -> id, name, written, sort key, fold (in no order)
    SubkeyInfo,        // ?1 parent -> count, longest name (bytes)
    HasSubkey,         // ?1 parent -> a row when the key has a subkey
    DeleteTreeValues,  // ?1 id: the values of the key and of every key below it
    DeleteTreeKeys,    // ?1 id: the key and every key below it
    DeleteBelowKeys,   // ?1 id: every key below the key
    FindValue,         // ?1 key, ?2 fold -> id, type, data
    UpsertValue,       // ?1 key, ?2 name, ?3 fold, ?4 sort key, ?5 type, ?6 data
    DeleteValue,       // ?1 key, ?2 fold
    ListValues,        // ?1 key -> id, name, type, data size, small data, sort key, fold
    ValueData,         // ?1 id -> type, data
    ValueInfo,         // ?1 key -> count, longest name (bytes), largest data (bytes)
    DataVersion,
    Begin,
    BeginRead,     // a deferred transaction, which takes no lock yet
    TakeReadLock,  // a first read inside it, which takes the read lock
    Commit,
    Rollback,
    Savepoint,
    Release,
    RollbackTo,
    kCount
};

// FILETIME ticks (100 ns since 1601) of now.
int64_t NowFileTime();

class Store {
public:
    static Store& Instance();

    // The store controls of winapi/store.h; each takes the lock itself.
    LSTATUS UseStore(const char* path);
    const char* Path();
    uint64_t StatementRuns(Sql which);  // runs since the connection was opened
    LSTATUS OpenNow();
    LSTATUS BeginTransaction();
    LSTATUS CommitTransaction();
    LSTATUS RollbackTransaction();
    LSTATUS BeginReadTransaction();
    LSTATUS EndReadTransaction();

    // The rest is called with a StoreLock held.
    LSTATUS Ready();  // opens the connection when it is not open
    // A statement that reads or writes key rows, takes a savepoint or ends a transaction first
    // writes the key row held back by AddKeyRow; every statement waits for the rows still on
    // their way to the store (see SetValue).
    sqlite3_stmt* Statement(Sql which) {
        if (m_holding && SeesKeyRows(which))
            WriteHeldKey();
        if (m_writer.Behind())
            CatchUp();
        return m_statements[static_cast<int>(which)].Get();
    }
    LSTATUS Stamp(StoreStamp* stamp);
    // Moves whenever this connection may have deleted keys or changed their marks in the store
    // (key deletions, undone savepoints, commits and rollbacks, a new connection): a handle's
    // check of its key holds while this and the other connections' commits stay as they were.
    uint64_t KeyChanges() const { return m_keyChanges; }
    void NoteKeysChanged() { ++m_keyChanges; }
    uint64_t Epoch() const { return m_epoch; }
    int64_t LastInsertId() const { return sqlite3_last_insert_rowid(m_db.Get()); }
    int Changes() const { return sqlite3_changes(m_db.Get()); }

    // Predefined keys: their key object, or null for a value that is no predefined key.
    KvRegKey* Root(HKEY key);
    KvRegKey* AddHandle(int64_t id, int64_t born, REGSAM access);
    bool IsHandle(KvRegKey* key) const { return m_handles.count(key) != 0; }
    void RemoveHandle(KvRegKey* key) { m_handles.erase(key); }

    // One exported call's writes (see WriteScope). A call inside the caller's transaction gets
    // a savepoint when `savepoint`; one whose only write is a single statement needs none.
    LSTATUS BeginCallWrite(bool* outermost, bool savepoint);
    LSTATUS EndCallWrite(bool outermost, bool savepoint, bool keep);

    // Keys whose values or subkeys changed in the open write transaction. Their change mark and
    // last write time go to the store once per key, when the transaction commits; until then
    // this process's handles see the change through `serial` (new with every change) and the
    // time kept here.
    struct PendingMark {
        uint64_t serial = 0;
        int64_t written = 0;  // FILETIME ticks
        bool inRow = false;   // the key's row was written with this mark (see AddKeyRow)
    };
    void MarkChanged(int64_t id);
    void MarkChanged(int64_t id, int64_t written);  // changed at the time `written`

    // A key row made in the open write transaction. Its row id is given at once; the row itself
    // is held back until the next statement that reads or writes key rows (see Statement), and
    // is written then with the last write time of the key's changes so far, which spares the
    // new key whose values follow it a second write of its row at commit. The new key is marked
    // changed (its handles never take it for the key as committed). A row that cannot be
    // written at that time fails the transaction's commit. A call that is its own transaction
    // writes its rows at once.
    struct KeyRow {
        int64_t parent = 0;
        std::string name, fold, sortKey;
        int64_t written = 0;  // FILETIME ticks
        int64_t gen = 0;
        int64_t born = 0;
    };
    LSTATUS AddKeyRow(KeyRow row, int64_t* id);
    // Writes a value row (or replaces the key's value of the same comparison key). Inside the
    // caller's transaction, the rows of a large one are written behind the call by a thread of
    // their own (RowWriter), the key rows given by AddKeyRow with them: a row that cannot be
    // written then fails the later writes and the transaction's commit.
    LSTATUS SetValue(const RowView& row);
    // A key row made in the open transaction: a mark left for an earlier key of that row id
    // (deleted since) is not its mark.
    void ForgetMark(int64_t id);
    const PendingMark* Pending(int64_t id) const {
        auto found = m_marks.find(id);
        return found == m_marks.end() ? nullptr : &found->second;
    }
    // False when the key `parent` was made in the open transaction (AddKeyRow) and no subkey
    // of comparison key `fold` was made below it since: the key then has no such subkey (no
    // other connection writes while the transaction is open, and every key row of it is made
    // through AddKeyRow). True when it may have one, which a lookup then tells.
    bool MayHaveSubkey(int64_t parent, const std::string& fold) const {
        return !MadeInTransaction(parent) || m_madeNames.Contains(NameHash(parent, fold));
    }

    // The same for a value of comparison key `fold` of the key `key`: false when the key was
    // made in the open transaction and no such value was written to it since.
    bool MayHaveValue(int64_t key, const std::string& fold) const {
        return !MadeInTransaction(key) || m_setValues.Contains(NameHash(key, fold));
    }

private:
    friend class StoreLock;
    Store();

    void ResolvePath();
    LSTATUS OpenConnection();
    void CloseConnection();
    void DropInheritedConnection();
    void ResetRoots();
    void EndTransaction();
    bool ReadChangeCounter(uint32_t* counter);
    void SetMark(int64_t id, const PendingMark* mark);
    int WriteMarks();
    void DropMarks();
    static bool SeesKeyRows(Sql which);
    static RowView KeyRowView(const KeyRow& row, int64_t id, int64_t written);
    int InsertKeyRow(const RowView& row);
    int UpsertValueRow(const RowView& row);
    int WriteRow(const RowView& row);
    void WriteHeldKey();
    void CatchUp();   // waits for the rows written behind; a failure among them is kept
    int LostWrite();  // the first row that could not be written in the transaction, or SQLITE_OK
    bool MadeInTransaction(int64_t id) const {
        return m_firstKeyId > 0 && id >= m_firstKeyId && id < m_nextKeyId;
    }
    static uint64_t NameHash(int64_t parent, std::string_view fold);

    // A set of hashes (never 0) in open addressing: which parent and name pairs were made in the
    // open transaction. Two pairs of one hash read as both made, which only costs a lookup; so
    // does every pair once the table could not grow (no memory for it).
    class HashSet {
    public:
        bool Contains(uint64_t hash) const;
        void Add(uint64_t hash);
        void Clear();

    private:
        MappedTable m_slots;
        size_t m_count = 0;
        bool m_full = false;  // the table could not grow: every pair may have been made
    };

    std::mutex m_mutex;
    std::condition_variable m_idle;  // signalled when a transaction ends
    std::thread::id m_owner;         // the thread inside the caller's transaction
    int m_depth = 0;                 // nesting of the caller's transaction
    bool m_rollbackOnly = false;     // a nested level rolled back
    bool m_reading = false;          // the outermost transaction is a read transaction

    std::string m_chosenPath;  // from KvRegUseStore; empty: the default location
    std::string m_path;        // resolved on first need
    ConnectionPtr m_db;
    sqlite3_file* m_file = nullptr;  // the database file, to read its change counter
    std::array<StatementPtr, static_cast<size_t>(Sql::kCount)> m_statements;

    uint64_t m_epoch = 1;
    uint64_t m_localWrites = 0;
    uint64_t m_keyChanges = 0;
    int64_t m_lastDataVersion = -1;
    bool m_counterKnown = false;
    uint32_t m_lastCounter = 0;  // the committed change counter, read with m_lastDataVersion
    std::unordered_map<int64_t, PendingMark> m_marks;
    uint64_t m_markSerial = 0;
    // What the call in progress changed in m_marks, to put back when it undoes its writes.
    struct MarkUndo {
        int64_t id;
        bool had;
        PendingMark before;
    };
    std::vector<MarkUndo> m_callMarks;
    // The key row held back (AddKeyRow), and its row id.
    bool m_holding = false;
    KeyRow m_held;
    int64_t m_heldId = 0;
    int64_t m_nextKeyId = 0;       // for the next key row of the transaction; 0: not known yet
    int64_t m_firstKeyId = 0;      // the first row id given in the transaction; 0: none yet
    HashSet m_madeNames;           // the parent and name of each key row given in it
    HashSet m_setValues;           // the key and name of each value written to those keys
    int m_lostKeyRow = SQLITE_OK;  // the error of a row that could not be written
    RowWriter m_writer{[this](const RowView& row) { return WriteRow(row); }};
    std::array<KvRegKey, 4> m_roots;
    std::unordered_map<KvRegKey*, std::unique_ptr<KvRegKey>> m_handles;
};

// Held for the whole of one exported call: the store's mutex, taken once no other thread is
// inside a transaction (a transaction belongs to the thread that began it).
class StoreLock {
public:
    StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    Store& store;

private:
    std::unique_lock<std::mutex> m_lock;
};

// The writes of one exported call: they land together or not at all. Outside a transaction the
// call is its own transaction; inside one it is a savepoint, so that a call that fails half-way
// undoes only its own part. A call whose one write is a single SQL statement is `kOneStatement`:
// SQLite undoes a failed statement by itself, so inside a transaction it takes no savepoint.
class WriteScope {
public:
    enum Kind { kSeveralStatements, kOneStatement };
    explicit WriteScope(Store& store, Kind kind = kSeveralStatements)
        : m_store(store), m_savepoint(kind == kSeveralStatements) {}
    ~WriteScope() {
        if (m_started)
            m_store.EndCallWrite(m_outermost, m_savepoint, false);
    }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    LSTATUS Start() {
        LSTATUS rc = m_store.BeginCallWrite(&m_outermost, m_savepoint);
        m_started = rc == ERROR_SUCCESS;
        return rc;
    }
    // True when the call is its own transaction: what it read before Start may be out of date.
    bool Outermost() const { return m_outermost; }
    // Keeps the writes when `result` is ERROR_SUCCESS, else undoes them. Returns `result`, or
    // the error of a commit that failed.
    LSTATUS Finish(LSTATUS result) {
        m_started = false;
        LSTATUS rc = m_store.EndCallWrite(m_outermost, m_savepoint, result == ERROR_SUCCESS);
        return result != ERROR_SUCCESS ? result : rc;
    }

private:
    Store& m_store;
    bool m_savepoint;
    bool m_outermost = false;
    bool m_started = false;
};

}  // namespace kvwin
