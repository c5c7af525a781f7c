#include "registry_access.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry_names.h"

namespace kvwin {

LSTATUS ResolveKey(Store& store, HKEY hkey, KvRegKey** key) {
    LSTATUS status = store.Ready();
    if (status != ERROR_SUCCESS)
        return status;
    KvRegKey* found = store.Root(hkey);
    if (found == nullptr) {
        if (hkey == nullptr || !store.IsHandle(hkey))
            return ERROR_INVALID_HANDLE;
        found = hkey;
        if (found->epoch != store.Epoch())
            return ERROR_INVALID_HANDLE;
    }
    StoreStamp stamp;
    status = store.Stamp(&stamp);
    if (status != ERROR_SUCCESS)
        return status;
    const StoreStamp keys{store.KeyChanges(), stamp.dataVersion};
    if (found->checked && found->checkedAt != stamp && found->keysCheckedAt == keys) {
        // Only values or this transaction's marks changed since the last look.
        const Store::PendingMark* mark = store.Pending(found->id);
        found->pending = mark != nullptr ? mark->serial : 0;
        found->checkedAt = stamp;
    } else if (!found->checked || found->checkedAt != stamp) {
        KeyState state;
        status = ReadKeyState(store, found->id, &state);
        if (status == ERROR_FILE_NOT_FOUND ||
            (status == ERROR_SUCCESS && state.born != found->born))
            return ERROR_KEY_DELETED;
        if (status != ERROR_SUCCESS)
            return status;
        found->gen = state.gen;
        found->pending = state.pending;
        found->checked = true;
        found->checkedAt = stamp;
        found->keysCheckedAt = keys;
    }
    *key = found;
    return ERROR_SUCCESS;
}

LSTATUS CheckAccess(const KvRegKey* key, REGSAM needed) {
    return (key->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

namespace {

// What this process last read or wrote of each key's row, by row id, and when (the store's key
// changes and other connections' commits at that time). Rows change only through deletions,
// undone writes and commits, and each of those moves that time; so while it stays as it was, the
// row is still there as it was read. Used under the store lock only.
struct KnownKey {
    KeyState state;  // without `pending`, which is always the store's own
    StoreStamp at;
};

struct KnownKeys {
    uint64_t epoch = 0;
    std::unordered_map<int64_t, KnownKey> entries;
};

// Enough for the keys of a large import; emptied when full.
constexpr size_t kKnownKeysSize = 1u << 18;

KnownKeys& Known() {
    static KnownKeys* known = new KnownKeys();  // handles may outlive static destructors
    return *known;
}

LSTATUS KeysStamp(Store& store, StoreStamp* keys) {
    StoreStamp stamp;
    LSTATUS status = store.Stamp(&stamp);
    *keys = StoreStamp{store.KeyChanges(), stamp.dataVersion};
    return status;
}

// A table of this process's knowledge of the store, emptied when another store is used.
template <typename Table>
Table& ForStore(Table& table, Store& store) {
    if (table.epoch != store.Epoch()) {
        table.entries.clear();
        table.epoch = store.Epoch();
    }
    return table;
}

KnownKeys& KnownFor(Store& store) {
    return ForStore(Known(), store);
}

void NoteKey(Store& store, int64_t id, const KeyState& state) {
    StoreStamp keys;
    if (KeysStamp(store, &keys) != ERROR_SUCCESS)
        return;
    KnownKeys& known = KnownFor(store);
    if (known.entries.size() >= kKnownKeysSize)
        known.entries.clear();
    KnownKey& row = known.entries[id];
    row.state = state;
    row.state.pending = 0;
    row.at = keys;
}

// The state as of the row read (or written) by this process, with the open transaction's change.
void WithPending(Store& store, int64_t id, KeyState* state) {
    state->pending = 0;
    if (const Store::PendingMark* mark = store.Pending(id)) {
        state->pending = mark->serial;
        state->written = mark->written;
    }
}

}  // namespace

LSTATUS FindSubkey(Store& store, int64_t parent, std::u16string_view name, int64_t* id) {
    std::string fold = FoldKey(name);
    if (!store.MayHaveSubkey(parent, fold))
        return ERROR_FILE_NOT_FOUND;
    StatementUse use(store.Statement(Sql::FindKey));
    use.Bind(1, parent).Bind(2, std::move(fold));
    int rc = use.Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return SqliteStatus(rc);
    *id = use.Int(0);
    KeyState state;
    state.gen = use.Int(1);
    state.written = use.Int(2);
    state.parent = parent;
    state.born = use.Int(3);
    NoteKey(store, *id, state);
    return ERROR_SUCCESS;
}

void NoteNewKey(Store& store, int64_t id, const KeyState& state) {
    NoteKey(store, id, state);
}

LSTATUS WalkPath(Store& store, int64_t from, const std::vector<std::u16string_view>& names,
                 int64_t* id) {
    int64_t current = from;
    for (std::u16string_view name : names) {
        LSTATUS status = FindSubkey(store, current, name, &current);
        if (status != ERROR_SUCCESS)
            return status;
    }
    *id = current;
    return ERROR_SUCCESS;
}

namespace {

// Paths followed before (and each of their leading parts), by the key they start from and their
// folded names. Keys never move and a key goes only together with everything below it, so a key
// that still exists as the same key is still reached by the path that reached it. Used under
// the store lock only.
struct PathEntry {
    int64_t id = 0;
    int64_t born = 0;
};

struct PathTable {
    uint64_t epoch = 0;
    std::unordered_map<std::string, PathEntry> entries;
    std::string probe;  // the key of one lookup, its buffer kept from lookup to lookup
};

// Enough for the paths a call opens again and again; emptied when full.
constexpr size_t kPathTableSize = 16384;

PathTable& Paths() {
    static PathTable* table = new PathTable();  // handles may outlive static destructors
    return *table;
}

void AppendNumber(std::string& out, uint64_t number) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
}

// The table's key of a path: the start key (row and mark), then each folded name after its
// length. `ends` gets the length of the key of each leading part.
std::string PathKey(const KvRegKey* base, const std::vector<std::u16string_view>& names,
                    std::vector<size_t>& ends) {
    std::string key;
    key.reserve(16 + names.size() * 40);
    AppendNumber(key, static_cast<uint64_t>(base->id));
    AppendNumber(key, static_cast<uint64_t>(base->born));
    ends.clear();
    ends.reserve(names.size());
    for (std::u16string_view name : names) {
        AppendNumber(key, name.size() * 2);  // the size of its fold
        AppendFoldKey(key, name);
        ends.push_back(key.size());
    }
    return key;
}

PathTable& PathsFor(Store& store) {
    return ForStore(Paths(), store);
}

void NoteLevel(PathTable& table, std::string key, int64_t id, int64_t born) {
    if (table.entries.size() >= kPathTableSize)
        table.entries.clear();
    table.entries[std::move(key)] = PathEntry{id, born};
}

}  // namespace

LSTATUS FindPath(Store& store, const KvRegKey* base, const std::vector<std::u16string_view>& names,
                 int64_t* id, PathProgress* progress) {
    PathTable& table = PathsFor(store);
    PathProgress own;
    PathProgress& walk = progress != nullptr ? *progress : own;
    walk.key = PathKey(base, names, walk.ends);
    const std::string& key = walk.key;
    const std::vector<size_t>& ends = walk.ends;

    // The longest leading part known to lead to a key that is still there.
    int64_t current = base->id;
    size_t level = 0;
    for (size_t n = names.size(); n > 0; --n) {
        table.probe.assign(key, 0, ends[n - 1]);
        auto found = table.entries.find(table.probe);
        if (found == table.entries.end())
            continue;
        KeyState state;
        LSTATUS status = ReadKeyState(store, found->second.id, &state);
        if (status == ERROR_SUCCESS && state.born == found->second.born) {
            current = found->second.id;
            level = n;
            break;
        }
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return status;
        table.entries.erase(found);
    }
    // The rest, level by level, each level reached noted for later walks.
    for (; level < names.size(); ++level) {
        walk.id = current;
        walk.levels = level;
        LSTATUS status = FindSubkey(store, current, names[level], &current);
        if (status != ERROR_SUCCESS)
            return status;
        KeyState state;
        if (ReadKeyState(store, current, &state) == ERROR_SUCCESS)
            NoteLevel(table, key.substr(0, ends[level]), current, state.born);
    }
    walk.id = current;
    walk.levels = level;
    *id = current;
    return ERROR_SUCCESS;
}

void NotePath(Store& store, const PathProgress& walk, const std::vector<PathEntryNote>& levels) {
    PathTable& table = PathsFor(store);
    for (const PathEntryNote& note : levels)
        NoteLevel(table, walk.key.substr(0, walk.ends[note.levels - 1]), note.id, note.born);
}

LSTATUS ReadKeyState(Store& store, int64_t id, KeyState* state) {
    StoreStamp keys;
    LSTATUS status = KeysStamp(store, &keys);
    if (status != ERROR_SUCCESS)
        return status;
    KnownKeys& known = KnownFor(store);
    auto found = known.entries.find(id);
    if (found != known.entries.end() && found->second.at == keys) {
        *state = found->second.state;
        WithPending(store, id, state);
        return ERROR_SUCCESS;
    }
    StatementUse use(store.Statement(Sql::KeyState));
    use.Bind(1, id);
    int rc = use.Step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return SqliteStatus(rc);
    state->gen = use.Int(0);
    state->written = use.Int(1);
    state->parent = use.Int(2);
    state->born = use.Int(3);
    NoteKey(store, id, *state);
    WithPending(store, id, state);
    return ERROR_SUCCESS;
}

LSTATUS NewHandle(Store& store, int64_t id, REGSAM desired, HKEY* handle) {
    KeyState state;
    LSTATUS status = ReadKeyState(store, id, &state);
    if (status != ERROR_SUCCESS)
        return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
    *handle = store.AddHandle(id, state.born, KeyRights(desired));
    return ERROR_SUCCESS;
}

LSTATUS TouchKey(Store& store, int64_t id) {
    store.MarkChanged(id);
    return ERROR_SUCCESS;
}

namespace {

bool Current(const NameCache& cache, const KvRegKey* key) {
    return cache.valid && cache.gen == key->gen && cache.pending == key->pending;
}

// The ordering and comparison keys of the rows of a listing, in the order the rows came. The
// store keeps one index per table (by key and comparison key), so a listing comes in no
// particular order and is put in enumeration order here: by ordering key, then by comparison
// key (unique among the names of one key).
class ListingOrder {
public:
    // The keys of the next row: the two columns from `column` on.
    void Add(const StatementUse& use, int column) {
        Row row;
        row.sortAt = Append(use, column, &row.sortBytes);
        row.foldAt = Append(use, column + 1, &row.foldBytes);
        m_rows.push_back(row);
    }

    // Puts `entries`, one for each row added and in the same order, in enumeration order.
    void Apply(std::vector<CachedName>* entries) const {
        std::vector<size_t> order(m_rows.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        auto before = [this](size_t a, size_t b) { return Before(m_rows[a], m_rows[b]); };
        if (std::is_sorted(order.begin(), order.end(), before))
            return;
        std::sort(order.begin(), order.end(), before);
        std::vector<CachedName> sorted;
        sorted.reserve(order.size());
        for (size_t i : order)
            sorted.push_back(std::move((*entries)[i]));
        entries->swap(sorted);
    }

private:
    struct Row {
        size_t sortAt, sortBytes, foldAt, foldBytes;
    };

    size_t Append(const StatementUse& use, int column, size_t* bytes) {
        const size_t at = m_bytes.size();
        const char* data = static_cast<const char*>(use.Blob(column));
        *bytes = use.Bytes(column);
        m_bytes.append(data == nullptr ? "" : data, data == nullptr ? 0 : *bytes);
        return at;
    }

    std::string_view View(size_t at, size_t bytes) const {
        return std::string_view(m_bytes).substr(at, bytes);
    }

    // Compared as SQLite compares blobs: bytes as unsigned, a prefix first.
    bool Before(const Row& a, const Row& b) const {
        const int bySortKey = View(a.sortAt, a.sortBytes).compare(View(b.sortAt, b.sortBytes));
        if (bySortKey != 0)
            return bySortKey < 0;
        return View(a.foldAt, a.foldBytes) < View(b.foldAt, b.foldBytes);
    }

    std::string m_bytes;
    std::vector<Row> m_rows;
};

}  // namespace

const CachedName* ListedValue(KvRegKey* key, const std::string& fold, bool* listed) {
    NameCache& cache = key->values;
    *listed = Current(cache, key);
    if (!*listed)
        return nullptr;
    if (cache.byFold.empty() && !cache.entries.empty()) {
        cache.byFold.reserve(cache.entries.size());
        for (size_t i = 0; i < cache.entries.size(); ++i)
            cache.byFold.emplace(FoldKey(cache.entries[i].name), i);
    }
    auto found = cache.byFold.find(fold);
    if (found == cache.byFold.end())
        return nullptr;
    const CachedName& entry = cache.entries[found->second];
    if (!entry.hasData) {
        *listed = false;  // there, but its data is read from the store
        return nullptr;
    }
    return &entry;
}

LSTATUS RefreshValueNames(Store& store, KvRegKey* key) {
    NameCache& cache = key->values;
    if (Current(cache, key))
        return ERROR_SUCCESS;
    cache.valid = false;
    cache.entries.clear();
    cache.byFold.clear();
    StatementUse use(store.Statement(Sql::ListValues));
    use.Bind(1, key->id);
    ListingOrder order;
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW) {
        order.Add(use, 5);
        CachedName& entry = cache.entries.emplace_back();
        entry.id = use.Int(0);
        entry.name = NameFromBytes(use.Blob(1), use.Bytes(1));
        entry.type = static_cast<DWORD>(use.Int(2));
        entry.size = static_cast<DWORD>(use.Int(3));
        if (entry.size <= kCachedDataLimit) {
            entry.hasData = true;
            entry.data.assign(static_cast<const char*>(use.Blob(4)), use.Bytes(4));
        }
    }
    if (rc != SQLITE_DONE) {
        cache.entries.clear();
        return SqliteStatus(rc);
    }
    order.Apply(&cache.entries);
    cache.gen = key->gen;
    cache.pending = key->pending;
    cache.valid = true;
    return ERROR_SUCCESS;
}

LSTATUS RefreshSubkeyNames(Store& store, KvRegKey* key) {
    NameCache& cache = key->subkeys;
    if (Current(cache, key))
        return ERROR_SUCCESS;
    cache.valid = false;
    cache.entries.clear();
    StatementUse use(store.Statement(Sql::ListSubkeys));
    use.Bind(1, key->id);
    ListingOrder order;
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW) {
        order.Add(use, 3);
        CachedName& entry = cache.entries.emplace_back();
        entry.id = use.Int(0);
        entry.name = NameFromBytes(use.Blob(1), use.Bytes(1));
        const Store::PendingMark* mark = store.Pending(entry.id);
        entry.written = mark != nullptr ? mark->written : use.Int(2);
    }
    if (rc != SQLITE_DONE) {
        cache.entries.clear();
        return SqliteStatus(rc);
    }
    order.Apply(&cache.entries);
    cache.gen = key->gen;
    cache.pending = key->pending;
    cache.valid = true;
    return ERROR_SUCCESS;
}

REGSAM KeyRights(REGSAM desired) {
    REGSAM rights = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & GENERIC_READ)
        rights |= KEY_READ;
    if (desired & GENERIC_WRITE)
        rights |= KEY_WRITE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        rights |= KEY_ALL_ACCESS;
    return rights;
}

}  // namespace kvwin
