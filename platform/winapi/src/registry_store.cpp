#include "registry_store.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "busy_wait.h"
#include "store_location.h"

namespace kvwin {

namespace {

constexpr int kSchemaVersion = 1;

// Each key has a random mark made when it is created (born), so that a handle to a deleted key
// never reaches a later key that happens to get the same row id (SQLite reuses row ids, also
// those of rows made in a transaction that rolled back). Roots are rows 1..4 (HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS). Their parent is minus their id, so that each
// root is alone under its parent. Each table has one index, by parent and comparison key:
// listings are put in enumeration order (by `sortkey`, then `fold`) when they are read. Stores
// made by earlier versions also have an index per table in that order; SQLite keeps it up to
// date and nothing needs it.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS reg_keys("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  sortkey BLOB NOT NULL,"
    "  written INTEGER NOT NULL,"
    "  gen INTEGER NOT NULL,"
    "  born INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS reg_keys_by_name ON reg_keys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS reg_values("
    "  id INTEGER PRIMARY KEY,"
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  sortkey BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS reg_values_by_name ON reg_values(key, fold);"
    "INSERT OR IGNORE INTO reg_keys(id, parent, name, fold, sortkey, written, gen, born) VALUES"
    "  (1, -1, x'', x'', x'', 0, 0, 0), (2, -2, x'', x'', x'', 0, 0, 0),"
    "  (3, -3, x'', x'', x'', 0, 0, 0), (4, -4, x'', x'', x'', 0, 0, 0);";

#define KV_TREE(start)                   \
    "WITH RECURSIVE tree(id) AS (" start \
    " UNION ALL SELECT k.id FROM reg_keys k JOIN tree t ON k.parent = t.id) "

struct StatementText {
    Sql which;
    const char* sql;
};

// One row per prepared statement.
const StatementText kStatements[] = {
    {Sql::FindKey, "SELECT id, gen, written, born FROM reg_keys WHERE parent = ?1 AND fold = ?2"},
    {Sql::InsertKey,
     "INSERT INTO reg_keys(id, parent, name, fold, sortkey, written, gen, born)"
     " VALUES (?8, ?1, ?2, ?3, ?4, ?5, ?6, ?7)"},
    {Sql::LastKeyId, "SELECT max(id) FROM reg_keys"},
    {Sql::KeyState, "SELECT gen, written, parent, born FROM reg_keys WHERE id = ?1"},
    {Sql::TouchKey, "UPDATE reg_keys SET gen = random(), written = ?2 WHERE id = ?1"},
    {Sql::ListSubkeys, "SELECT id, name, written, sortkey, fold FROM reg_keys WHERE parent = ?1"},
    {Sql::SubkeyInfo,
     "SELECT count(*), coalesce(max(length(name)), 0) FROM reg_keys WHERE parent = ?1"},
    {Sql::HasSubkey, "SELECT 1 FROM reg_keys WHERE parent = ?1 LIMIT 1"},
    {Sql::DeleteTreeValues,
     KV_TREE("SELECT ?1") "DELETE FROM reg_values WHERE key IN (SELECT id FROM tree)"},
    {Sql::DeleteTreeKeys,
     KV_TREE("SELECT ?1") "DELETE FROM reg_keys WHERE id IN (SELECT id FROM tree)"},
    {Sql::DeleteBelowKeys,
     KV_TREE("SELECT id FROM reg_keys WHERE parent = ?1") "DELETE FROM reg_keys WHERE id IN "
                                                          "(SELECT id FROM tree)"},
    {Sql::FindValue, "SELECT id, type, data FROM reg_values WHERE key = ?1 AND fold = ?2"},
    {Sql::UpsertValue,
     "INSERT INTO reg_values(key, name, fold, sortkey, type, data)"
     " VALUES (?1, ?2, ?3, ?4, ?5, ?6)"
     " ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
    {Sql::DeleteValue, "DELETE FROM reg_values WHERE key = ?1 AND fold = ?2"},
    {Sql::ListValues,
     "SELECT id, name, type, length(data), CASE WHEN length(data) <= 4096 THEN data END,"
     " sortkey, fold FROM reg_values WHERE key = ?1"},
    {Sql::ValueData, "SELECT type, data FROM reg_values WHERE id = ?1"},
    {Sql::ValueInfo,
     "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0)"
     " FROM reg_values WHERE key = ?1"},
    {Sql::DataVersion, "PRAGMA data_version"},
    {Sql::Begin, "BEGIN IMMEDIATE"},
    {Sql::BeginRead, "BEGIN DEFERRED"},
    {Sql::TakeReadLock, "SELECT 1 FROM reg_keys LIMIT 1"},
    {Sql::Commit, "COMMIT"},
    {Sql::Rollback, "ROLLBACK"},
    {Sql::Savepoint, "SAVEPOINT kv_call"},
    {Sql::Release, "RELEASE kv_call"},
    {Sql::RollbackTo, "ROLLBACK TO kv_call"},
};

#undef KV_TREE

// Runs a statement that takes no arguments and returns no rows, retrying while another
// process holds the lock (beyond SQLite's own busy handler, which some steps do not use).
int StepWithRetry(sqlite3_stmt* stmt) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    while (true) {
        int rc;
        {
            StatementUse use(stmt);
            rc = use.Step();
        }
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline)
            return rc == SQLITE_ROW ? SQLITE_DONE : rc;
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Runs one or more statements; the first column of the last row, when asked for, in `result`.
int ExecWithRetry(sqlite3* db, const char* sql, std::string* result = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
    auto keep = [](void* out, int columns, char** values, char**) {
        if (out != nullptr && columns > 0 && values[0] != nullptr)
            *static_cast<std::string*>(out) = values[0];
        return 0;
    };
    while (true) {
        int rc = sqlite3_exec(db, sql, keep, result, nullptr);
        if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) ||
            std::chrono::steady_clock::now() >= deadline)
            return rc;
        struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

int ReadUserVersion(sqlite3* db, int* version) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr);
    StatementPtr stmt(raw);
    if (rc != SQLITE_OK)
        return rc;
    StatementUse use(stmt.Get());
    rc = use.Step();
    if (rc != SQLITE_ROW)
        return rc;
    *version = static_cast<int>(use.Int(0));
    return SQLITE_OK;
}

}  // namespace

LSTATUS SqliteStatus(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_OK:
        case SQLITE_DONE:
        case SQLITE_ROW:
            return ERROR_SUCCESS;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ERROR_BUSY;
        case SQLITE_NOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case SQLITE_CANTOPEN:
            return ERROR_CANTOPEN;
        case SQLITE_PERM:
        case SQLITE_READONLY:
            return ERROR_CANTWRITE;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return ERROR_BADDB;
        default:
            return ERROR_REGISTRY_IO_FAILED;
    }
}

int64_t NowFileTime() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100 +
           INT64_C(116444736000000000);
}

Store& Store::Instance() {
    static Store* store = new Store();  // never destroyed: handles may outlive static destructors
    return *store;
}

StoreLock::StoreLock() : store(Store::Instance()), m_lock(store.m_mutex) {
    store.DropInheritedConnection();
    store.m_idle.wait(m_lock, [this] {
        return store.m_depth == 0 || store.m_owner == std::this_thread::get_id();
    });
}

void Store::ResolvePath() {
    if (m_path.empty())
        m_path = m_chosenPath.empty() ? DefaultStorePath() : m_chosenPath;
}

void Store::ResetRoots() {
    for (size_t i = 0; i < m_roots.size(); ++i) {
        m_roots[i] = KvRegKey();
        m_roots[i].id = static_cast<int64_t>(i) + 1;
        m_roots[i].access = KEY_ALL_ACCESS;
        m_roots[i].epoch = m_epoch;
    }
}

KvRegKey* Store::Root(HKEY key) {
    uintptr_t value = reinterpret_cast<uintptr_t>(key);
    if (value < 0x80000000u || value > 0x80000003u)
        return nullptr;
    KvRegKey& root = m_roots[value - 0x80000000u];
    if (root.epoch != m_epoch)
        ResetRoots();
    return &root;
}

KvRegKey* Store::AddHandle(int64_t id, int64_t born, REGSAM access) {
    auto key = std::make_unique<KvRegKey>();
    key->epoch = m_epoch;
    key->id = id;
    key->born = born;
    key->access = access;
    KvRegKey* raw = key.get();
    m_handles.emplace(raw, std::move(key));
    return raw;
}

namespace {

// Set in the child of a fork(), so that the child does not use the parent's connection.
std::atomic<bool> g_forked{false};

void MarkForked() {
    g_forked.store(true, std::memory_order_relaxed);
}

}  // namespace

Store::Store() {
    pthread_atfork(nullptr, nullptr, MarkForked);
}

// A connection must not be used across fork(): the child leaves the parent's connection alone
// (closing it could release the parent's locks) and opens its own.
void Store::DropInheritedConnection() {
    if (!g_forked.load(std::memory_order_relaxed))
        return;
    g_forked.store(false, std::memory_order_relaxed);
    m_writer.AbandonAfterFork();
    if (!m_db)
        return;
    for (StatementPtr& stmt : m_statements)
        (void)stmt.Release();
    (void)m_db.Release();
    m_file = nullptr;
    m_depth = 0;
    m_rollbackOnly = false;
    m_reading = false;
    DropMarks();
    ++m_localWrites;
    ++m_keyChanges;
}

void Store::CloseConnection() {
    DropInheritedConnection();
    m_writer.Stop();
    for (StatementPtr& stmt : m_statements)
        stmt.Reset();
    m_file = nullptr;
    m_db.Reset();
    m_lastDataVersion = -1;
    DropMarks();
}

LSTATUS Store::OpenConnection() {
    ResolvePath();
    LSTATUS status = PrepareStoreFile(m_path);
    if (status != ERROR_SUCCESS)
        return status;
    sqlite3* raw = nullptr;
    int rc =
        sqlite3_open_v2(m_path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    ConnectionPtr db(raw);
    if (rc != SQLITE_OK)
        return SqliteStatus(rc);
    sqlite3_extended_result_codes(db.Get(), 1);
    WaitInShortSteps(db.Get());
    // A rollback journal, not WAL: several processes write one store, and the WAL of the
    // SQLite in use can be damaged when several connections write or checkpoint at once.
    std::string journal;
    rc = ExecWithRetry(db.Get(), "PRAGMA journal_mode=TRUNCATE", &journal);
    if (rc == SQLITE_OK)
        rc = ExecWithRetry(db.Get(), "PRAGMA synchronous=FULL");
    if (rc != SQLITE_OK)
        return SqliteStatus(rc);

    int version = 0;
    rc = ReadUserVersion(db.Get(), &version);
    if (rc != SQLITE_OK)
        return SqliteStatus(rc);
    if (version > kSchemaVersion)
        return ERROR_BADDB;
    if (version < kSchemaVersion) {
        rc = ExecWithRetry(db.Get(), "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.Get(), kSchema, nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.Get(), "PRAGMA user_version=1", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = ExecWithRetry(db.Get(), "COMMIT");
        if (rc != SQLITE_OK) {
            sqlite3_exec(db.Get(), "ROLLBACK", nullptr, nullptr, nullptr);
            return SqliteStatus(rc);
        }
    }

    std::array<StatementPtr, static_cast<size_t>(Sql::kCount)> statements;
    for (const StatementText& text : kStatements) {
        sqlite3_stmt* stmt = nullptr;
        rc = sqlite3_prepare_v3(db.Get(), text.sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        if (rc != SQLITE_OK)
            return SqliteStatus(rc);
        statements[static_cast<size_t>(text.which)].Reset(stmt);
    }
    for (const StatementPtr& stmt : statements) {
        if (!stmt)
            return ERROR_GEN_FAILURE;  // a statement without its row in kStatements
    }
    // The change counter in the file's header moves with every commit, but only with a
    // rollback journal (the file may have been left in WAL mode by another program).
    m_file = nullptr;
    if (journal == "truncate" &&
        (sqlite3_file_control(db.Get(), "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK ||
         m_file == nullptr || m_file->pMethods == nullptr))
        m_file = nullptr;
    m_statements = std::move(statements);
    m_db = std::move(db);
    g_forked.store(false, std::memory_order_relaxed);
    m_lastDataVersion = -1;
    ++m_localWrites;
    ++m_keyChanges;
    return ERROR_SUCCESS;
}

LSTATUS Store::Ready() {
    if (m_db)
        return ERROR_SUCCESS;
    return OpenConnection();
}

bool Store::ReadChangeCounter(uint32_t* counter) {
    if (m_file == nullptr)
        return false;
    unsigned char bytes[4];
    if (m_file->pMethods->xRead(m_file, bytes, sizeof bytes, 24) != SQLITE_OK)
        return false;
    *counter = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               uint32_t{bytes[3]};
    return true;
}

// Whether other connections committed since the last look. SQLite's data_version answers that,
// but costs a read transaction (file locks, a look for a hot journal). Every commit also moves
// the change counter in the file's header up by one. Read under the read lock of data_version,
// the counter is the committed one; read later without locks, it shows that same value only
// while nothing was committed since (SQLite writes it with the commit; a rollback restores it).
// Inside a transaction of our own the file may hold our own uncommitted counter, so none is
// recorded there.
LSTATUS Store::Stamp(StoreStamp* stamp) {
    bool fresh = m_lastDataVersion >= 0 && m_depth > 0;  // we hold the write or read lock
    uint32_t counter = 0;
    if (!fresh && m_counterKnown && m_lastDataVersion >= 0 && ReadChangeCounter(&counter) &&
        counter == m_lastCounter)
        fresh = true;
    if (!fresh) {
        StatementUse use(Statement(Sql::DataVersion));
        int rc = use.Step();
        if (rc != SQLITE_ROW)
            return SqliteStatus(rc);
        m_lastDataVersion = use.Int(0);
        m_counterKnown =
            sqlite3_get_autocommit(m_db.Get()) != 0 && ReadChangeCounter(&m_lastCounter);
    }
    stamp->localWrites = m_localWrites;
    stamp->dataVersion = m_lastDataVersion;
    return ERROR_SUCCESS;
}

LSTATUS Store::UseStore(const char* path) {
    StoreLock lock;
    if (m_depth > 0)
        return ERROR_BUSY;
    CloseConnection();
    m_chosenPath = path == nullptr ? "" : path;
    m_path.clear();
    ++m_epoch;
    ResetRoots();
    return ERROR_SUCCESS;
}

const char* Store::Path() {
    StoreLock lock;
    ResolvePath();
    return m_path.c_str();
}

uint64_t Store::StatementRuns(Sql which) {
    StoreLock lock;
    if (m_writer.Behind())
        CatchUp();
    sqlite3_stmt* stmt = m_statements[static_cast<int>(which)].Get();
    // SQLite counts the runs of each prepared statement itself.
    return stmt != nullptr ? sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0) : 0;
}

LSTATUS Store::OpenNow() {
    StoreLock lock;
    return Ready();
}

LSTATUS Store::BeginTransaction() {
    StoreLock lock;
    LSTATUS status = Ready();
    if (status != ERROR_SUCCESS)
        return status;
    if (m_reading)
        return ERROR_ACCESS_DENIED;  // no writes inside a read transaction
    if (m_depth == 0) {
        int rc = StepWithRetry(Statement(Sql::Begin));
        if (rc != SQLITE_DONE)
            return SqliteStatus(rc);
        m_owner = std::this_thread::get_id();
        m_rollbackOnly = false;
        m_lastDataVersion = -1;
    }
    ++m_depth;
    return ERROR_SUCCESS;
}

void Store::EndTransaction() {
    DropMarks();
    m_depth = 0;
    m_rollbackOnly = false;
    m_reading = false;
    m_owner = std::thread::id();
    ++m_localWrites;
    ++m_keyChanges;
    m_idle.notify_all();
}

LSTATUS Store::CommitTransaction() {
    StoreLock lock;
    if (m_depth == 0 || !m_db)
        return ERROR_INVALID_FUNCTION;
    if (--m_depth > 0)
        return ERROR_SUCCESS;
    if (m_rollbackOnly) {
        StepWithRetry(Statement(Sql::Rollback));
        EndTransaction();
        return ERROR_WRITE_FAULT;
    }
    int rc = WriteMarks();
    if (rc == SQLITE_DONE)
        rc = StepWithRetry(Statement(Sql::Commit));
    if (rc != SQLITE_DONE && !sqlite3_get_autocommit(m_db.Get()))
        StepWithRetry(Statement(Sql::Rollback));
    EndTransaction();
    return SqliteStatus(rc);
}

LSTATUS Store::RollbackTransaction() {
    StoreLock lock;
    if (m_depth == 0 || !m_db)
        return ERROR_INVALID_FUNCTION;
    if (--m_depth > 0) {
        m_rollbackOnly = true;
        return ERROR_SUCCESS;
    }
    int rc = StepWithRetry(Statement(Sql::Rollback));
    EndTransaction();
    return SqliteStatus(rc);
}

LSTATUS Store::BeginReadTransaction() {
    StoreLock lock;
    LSTATUS status = Ready();
    if (status != ERROR_SUCCESS)
        return status;
    if (m_depth == 0) {
        int rc = StepWithRetry(Statement(Sql::BeginRead));
        if (rc == SQLITE_DONE)
            rc = StepWithRetry(Statement(Sql::TakeReadLock));
        if (rc != SQLITE_DONE) {
            if (!sqlite3_get_autocommit(m_db.Get()))
                StepWithRetry(Statement(Sql::Rollback));
            return SqliteStatus(rc);
        }
        m_owner = std::this_thread::get_id();
        m_reading = true;
        m_rollbackOnly = false;
        m_lastDataVersion = -1;
    }
    ++m_depth;
    return ERROR_SUCCESS;
}

LSTATUS Store::EndReadTransaction() {
    StoreLock lock;
    if (m_depth == 0 || !m_db)
        return ERROR_INVALID_FUNCTION;
    if (--m_depth > 0)
        return ERROR_SUCCESS;
    int rc = StepWithRetry(Statement(Sql::Rollback));  // nothing was written: this ends the read
    EndTransaction();
    return SqliteStatus(rc);
}

LSTATUS Store::BeginCallWrite(bool* outermost, bool savepoint) {
    LSTATUS status = Ready();
    if (status != ERROR_SUCCESS)
        return status;
    if (m_reading)
        return ERROR_ACCESS_DENIED;  // no writes inside a read transaction
    *outermost = m_depth == 0;
    m_callMarks.clear();
    ++m_localWrites;
    if (*outermost)
        ++m_keyChanges;
    if (!*outermost && !savepoint)
        return ERROR_SUCCESS;
    int rc = StepWithRetry(Statement(*outermost ? Sql::Begin : Sql::Savepoint));
    return SqliteStatus(rc);
}

LSTATUS Store::EndCallWrite(bool outermost, bool savepoint, bool keep) {
    ++m_localWrites;
    if (outermost || !keep)
        ++m_keyChanges;
    if (outermost) {
        if (keep) {
            int rc = WriteMarks();
            DropMarks();
            if (rc == SQLITE_DONE)
                rc = StepWithRetry(Statement(Sql::Commit));
            if (rc == SQLITE_DONE)
                return ERROR_SUCCESS;
            if (!sqlite3_get_autocommit(m_db.Get()))
                StepWithRetry(Statement(Sql::Rollback));
            return SqliteStatus(rc);
        }
        DropMarks();
        StepWithRetry(Statement(Sql::Rollback));
        return ERROR_SUCCESS;
    }
    if (!keep) {
        if (savepoint)
            StepWithRetry(Statement(Sql::RollbackTo));
        const std::vector<MarkUndo> undone = std::move(m_callMarks);
        for (auto undo = undone.rbegin(); undo != undone.rend(); ++undo)
            SetMark(undo->id, undo->had ? &undo->before : nullptr);
    }
    m_callMarks.clear();
    if (!savepoint)
        return ERROR_SUCCESS;
    int rc = StepWithRetry(Statement(Sql::Release));
    return SqliteStatus(rc);
}

void Store::SetMark(int64_t id, const PendingMark* mark) {
    auto found = m_marks.find(id);
    m_callMarks.push_back(MarkUndo{id, found != m_marks.end(),
                                   found != m_marks.end() ? found->second : PendingMark()});
    if (mark == nullptr) {
        if (found != m_marks.end())
            m_marks.erase(found);
    } else if (found != m_marks.end()) {
        found->second = *mark;
    } else {
        m_marks.emplace(id, *mark);
    }
}

void Store::MarkChanged(int64_t id) {
    MarkChanged(id, NowFileTime());
}

void Store::MarkChanged(int64_t id, int64_t written) {
    const PendingMark mark{++m_markSerial, written};
    SetMark(id, &mark);
}

// Whether a statement reads or writes key rows, or nests or ends the transaction: then the row
// held back goes first. A savepoint taken keeps the held row outside it (a call that fails
// half-way undoes only its own rows); one released keeps it held (the row then lands in what
// the savepoint landed in).
bool Store::SeesKeyRows(Sql which) {
    switch (which) {
        case Sql::FindValue:
        case Sql::UpsertValue:
        case Sql::DeleteValue:
        case Sql::ListValues:
        case Sql::ValueData:
        case Sql::ValueInfo:
        case Sql::DataVersion:
        case Sql::Begin:
        case Sql::BeginRead:
        case Sql::Release:
            return false;
        default:
            return true;
    }
}

RowView Store::KeyRowView(const KeyRow& row, int64_t id, int64_t written) {
    RowView view;
    view.owner = row.parent;
    view.id = id;
    view.written = written;
    view.gen = row.gen;
    view.born = row.born;
    view.name = row.name;
    view.fold = row.fold;
    view.sortKey = row.sortKey;
    return view;
}

int Store::InsertKeyRow(const RowView& row) {
    StatementUse use(m_statements[static_cast<int>(Sql::InsertKey)].Get());
    use.Bind(1, row.owner)
        .BindInPlace(2, row.name.data(), row.name.size())
        .BindInPlace(3, row.fold.data(), row.fold.size())
        .BindInPlace(4, row.sortKey.data(), row.sortKey.size())
        .Bind(5, row.written)
        .Bind(6, row.gen)
        .Bind(7, row.born);
    if (row.id != 0)
        use.Bind(8, row.id);
    return use.Step();
}

int Store::UpsertValueRow(const RowView& row) {
    StatementUse use(m_statements[static_cast<int>(Sql::UpsertValue)].Get());
    use.Bind(1, row.owner)
        .BindInPlace(2, row.name.data(), row.name.size())
        .BindInPlace(3, row.fold.data(), row.fold.size())
        .BindInPlace(4, row.sortKey.data(), row.sortKey.size())
        .Bind(5, row.type)
        .BindInPlace(6, row.data.data(), row.data.size());
    return use.Step();
}

int Store::WriteRow(const RowView& row) {
    return row.isValue ? UpsertValueRow(row) : InsertKeyRow(row);
}

void Store::CatchUp() {
    const int rc = m_writer.Drain();
    if (rc != SQLITE_OK && m_lostKeyRow == SQLITE_OK)
        m_lostKeyRow = rc;
}

int Store::LostWrite() {
    if (m_lostKeyRow == SQLITE_OK)
        m_lostKeyRow = m_writer.Failure();
    return m_lostKeyRow;
}

void Store::WriteHeldKey() {
    m_holding = false;
    auto mark = m_marks.find(m_heldId);
    const bool marked = mark != m_marks.end();
    const int rc =
        m_writer.Add(KeyRowView(m_held, m_heldId, marked ? mark->second.written : m_held.written));
    if (rc != SQLITE_OK) {
        if (m_lostKeyRow == SQLITE_OK)
            m_lostKeyRow = rc;
        return;
    }
    if (marked)
        mark->second.inRow = true;
}

// Small rows only go behind: a row too large for the store fails the call that gave it.
constexpr size_t kMostDataBehind = 64 * 1024;

LSTATUS Store::SetValue(const RowView& row) {
    if (MadeInTransaction(row.owner))
        m_setValues.Add(NameHash(row.owner, row.fold));
    if (m_depth > 0 && LostWrite() != SQLITE_OK)
        return SqliteStatus(m_lostKeyRow);
    if (m_depth == 0 || row.data.size() > kMostDataBehind) {
        if (m_writer.Behind())
            CatchUp();
        return SqliteStatus(UpsertValueRow(row));
    }
    const int rc = m_writer.Add(row);
    return rc == SQLITE_OK ? ERROR_SUCCESS : SqliteStatus(rc);
}

LSTATUS Store::AddKeyRow(KeyRow row, int64_t* id) {
    if (m_holding)
        WriteHeldKey();
    if (LostWrite() != SQLITE_OK)
        return SqliteStatus(m_lostKeyRow);
    if (m_depth > 0 && m_nextKeyId == 0) {
        if (m_writer.Behind())
            CatchUp();  // the statement below uses the connection on this thread
        StatementUse use(m_statements[static_cast<int>(Sql::LastKeyId)].Get());
        int rc = use.Step();
        if (rc != SQLITE_ROW)
            return SqliteStatus(rc);
        // Beyond the largest row id SQLite picks row ids at random: then it picks them all.
        const int64_t last = use.Int(0);
        m_nextKeyId = last < INT64_MAX - 1 ? std::max<int64_t>(last, 4) + 1 : -1;
        m_firstKeyId = std::max<int64_t>(m_nextKeyId, 0);
    }
    if (m_depth > 0)
        m_madeNames.Add(NameHash(row.parent, row.fold));
    // A call that is its own transaction writes the row at once: its commit follows.
    if (m_depth == 0 || m_nextKeyId < 0 || m_nextKeyId == INT64_MAX) {
        if (m_writer.Behind())
            CatchUp();  // so does this insert (values may be on their way past random row ids)
        int rc = InsertKeyRow(KeyRowView(row, 0, row.written));
        if (rc != SQLITE_DONE)
            return SqliteStatus(rc);
        *id = LastInsertId();
        ForgetMark(*id);
        return ERROR_SUCCESS;
    }
    *id = m_nextKeyId++;
    const int64_t written = row.written;
    m_held = std::move(row);
    m_heldId = *id;
    m_holding = true;
    MarkChanged(*id, written);
    return ERROR_SUCCESS;
}

void Store::ForgetMark(int64_t id) {
    if (m_marks.count(id) != 0)
        SetMark(id, nullptr);
}

// The marks of the keys changed in the open transaction, written just before it commits: a new
// change generation (what other processes' handles compare) and the last write time. Nothing is
// written once SQLite has ended the transaction itself (after an I/O error): the commit then
// fails on its own.
int Store::WriteMarks() {
    if (m_holding)
        WriteHeldKey();
    CatchUp();
    if (m_lostKeyRow != SQLITE_OK)
        return m_lostKeyRow;
    if (sqlite3_get_autocommit(m_db.Get()))
        return SQLITE_DONE;
    for (const auto& [id, mark] : m_marks) {
        if (mark.inRow)
            continue;
        StatementUse use(Statement(Sql::TouchKey));
        use.Bind(1, id).Bind(2, mark.written);
        int rc = use.Step();
        if (rc != SQLITE_DONE)
            return rc;
    }
    return SQLITE_DONE;
}

void Store::DropMarks() {
    m_writer.Stop();
    m_marks.clear();
    m_callMarks.clear();
    m_holding = false;
    m_nextKeyId = 0;
    m_firstKeyId = 0;
    m_madeNames.Clear();
    m_setValues.Clear();
    m_lostKeyRow = SQLITE_OK;
}

uint64_t Store::NameHash(int64_t parent, std::string_view fold) {
    uint64_t hash = std::hash<std::string_view>()(fold) ^
                    (static_cast<uint64_t>(parent) * 0x9E3779B97F4A7C15ull);
    hash ^= hash >> 29;
    return hash != 0 ? hash : 1;
}

bool Store::HashSet::Contains(uint64_t hash) const {
    if (m_full)
        return true;
    if (m_slots.empty())
        return false;
    const uint64_t* slots = m_slots.data();
    const size_t mask = m_slots.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        if (slots[at] == hash)
            return true;
        if (slots[at] == 0)
            return false;
    }
}

void Store::HashSet::Add(uint64_t hash) {
    if (m_full)
        return;
    if ((m_count + 1) * 2 > m_slots.size()) {
        MappedTable grown(std::max<size_t>(m_slots.size() * 2, 1024));
        if (grown.empty()) {
            m_full = true;
            m_slots = MappedTable();
            return;
        }
        MappedTable old = std::move(m_slots);
        m_slots = std::move(grown);
        m_count = 0;
        for (size_t i = 0; i < old.size(); ++i)
            if (old.data()[i] != 0)
                Add(old.data()[i]);
    }
    uint64_t* slots = m_slots.data();
    const size_t mask = m_slots.size() - 1;
    size_t at = hash & mask;
    while (slots[at] != 0 && slots[at] != hash)
        at = (at + 1) & mask;
    if (slots[at] == 0) {
        slots[at] = hash;
        ++m_count;
    }
}

void Store::HashSet::Clear() {
    m_slots = MappedTable();
    m_count = 0;
    m_full = false;
}

}  // namespace kvwin
