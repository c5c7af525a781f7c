/*
 * Runs the single steps of a benchmark, each returning 0 on success and 1 on failure. One step
 * writes a generated XML configuration, the floor steps time bare TinyXML and SQLite work, and the
 * import and export steps time the module's own calls on a store. A timed step reads NowNs after
 * its setup and passes the difference to ReportStep. The import and export steps must get through
 * UseStore before they call the module.
 */
#include "measured_steps.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "child_process.h"
#include "config_shape.h"
#include "kvconfigd.h"
#include "utilsdll.h"
#include "winapi/store.h"

namespace kvbench {

namespace {

const char16_t kComponentKey[] = u"software\\Quillmar\\Tallowin\\components\\10";

// Turns each byte into one UTF-16 unit without decoding, so only ASCII paths keep their meaning.
std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

struct DbCloser {
    // sqlite3_close refuses while statements are still open, so a Statement must be gone before
    // its Db. Declaring the Db first gives that order on early returns.
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
struct StatementCloser {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Db OpenDb(const std::string& path) {
    sqlite3* raw = nullptr;
    // SQLite usually hands back a handle even when opening fails, and that handle must be closed
    // too. A non-null Db therefore doesn't prove success; the error shows at the first Exec or
    // Prepare.
    sqlite3_open(path.c_str(), &raw);
    return Db(raw);
}

bool Exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
    // The message is allocated by SQLite and must go back through its own allocator, which accepts
    // null.
    sqlite3_free(error);
    return false;
}

// Gives null when the SQL doesn't compile, for instance because a table is absent, so callers test
// the result before binding.
Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw);
}

// Counts what a visit touches, so that the compiler keeps the visit.
struct Visit {
    size_t elements = 0;
    // Includes the bytes of element names, not only those of text nodes.
    size_t textBytes = 0;
};

// Walks depth first and counts the children, not the node passed in; attributes and comments are
// left out. For <a><b>xy</b></a> it finds 2 elements and 1 + 1 + 2 = 4 bytes.
void VisitNode(const TiXmlNode& node, Visit& visit) {
    for (const TiXmlNode* child = node.FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        if (const TiXmlElement* element = child->ToElement()) {
            ++visit.elements;
            visit.textBytes += element->ValueStr().size();
            VisitNode(*element, visit);
        } else if (const TiXmlText* text = child->ToText()) {
            visit.textBytes += text->ValueStr().size();
        }
    }
}

// The endpoint-control component is installed, so that the section is imported and exported.
bool UseStore(const std::string& store) {
    if (KvRegUseStore(store.c_str()) != ERROR_SUCCESS || KvRegOpenStore() != ERROR_SUCCESS)
        return false;
    HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, kComponentKey);
    if (key == nullptr)
        return false;
    // The second value is written only if the first succeeded; the key is closed in both cases.
    const bool ok = reg_setDWORDW(key, u"installed", 1) && reg_setDWORDW(key, u"enabled", 1);
    reg_closekeyW(key);
    return ok;
}

}  // namespace

namespace {

int SaveGenerated(TiXmlDocument& doc, const ShapeCounts& counts, const std::string& path) {
    if (!doc.SaveFile(path.c_str())) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf(
        "elements=%zu subnets=%zu macs=%zu gateways=%zu servers=%zu processes=%zu "
        "files=%zu keys=%zu tree_values=%zu\n",
        counts.elements, counts.subnets, counts.macs, counts.gateways, counts.managementServers,
        counts.processRules, counts.fileRules, counts.registryRules, counts.treeValues);
    return 0;
}

}  // namespace

int GenerateStep(size_t elements, const std::string& path, const std::string& shapeName) {
    ProtectedPool pool;
    if (!MakeProtectedPool(pool)) {
        std::fprintf(stderr, "cannot protect the secrets of the generated file\n");
        return 1;
    }
    TiXmlDocument doc;
    Shape shape;
    // The build call is an argument, so it has filled doc before the body of SaveGenerated writes
    // it out.
    if (shapeName.empty())
        return SaveGenerated(doc, BuildConfigDocument(elements, pool, doc), path);
    if (!ShapeFromName(shapeName, &shape)) {
        std::fprintf(stderr, "unknown shape %s\n", shapeName.c_str());
        return 1;
    }
    return SaveGenerated(doc, BuildShapeDocument(shape, elements, pool, doc), path);
}

int FloorLoadStep(const std::string& path) {
    const int64_t start = NowNs();
    // Lives outside the block so that the counts outlast the document.
    Visit visit;
    {
        // Freed inside the step, as the module's calls free theirs before they return.
        TiXmlDocument doc;
        if (!doc.LoadFile(path.c_str(), TIXML_DEFAULT_ENCODING))
            return 1;
        VisitNode(doc, visit);
    }
    ReportStep(NowNs() - start);
    std::printf("visited=%zu bytes=%zu\n", visit.elements, visit.textBytes);
    return 0;
}

int FloorInsertStep(const std::string& path, size_t keys, size_t count, size_t nameBytes,
                    size_t dataBytes) {
    std::remove(path.c_str());
    // A journal left from an earlier run could be rolled back into the new database. Both removals
    // come before the clock starts and may find nothing.
    std::remove((path + "-journal").c_str());
    const std::string name(nameBytes, 'n');
    const std::string data(dataBytes, 'd');
    // Distinct names: the counter's bytes over the first ones of the name.
    auto unique = [&name](size_t i) {
        std::string text = name;
        const std::string number = std::to_string(i);
        // With 4 name bytes, 12 gives "12nn"; with 1 byte it gives "12", longer than asked but
        // still distinct.
        text.replace(0, std::min(text.size(), number.size()), number);
        return text;
    };
    keys = std::max<size_t>(keys, 1);
    const int64_t start = NowNs();
    Db db = OpenDb(path);
    if (!db || !Exec(db.get(), "PRAGMA journal_mode=TRUNCATE; PRAGMA synchronous=FULL;") ||
        !Exec(db.get(),
              "CREATE TABLE k(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
              " name BLOB NOT NULL);"
              "CREATE UNIQUE INDEX k_by_name ON k(parent, name);"
              "CREATE TABLE v(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, name BLOB NOT NULL,"
              " type INTEGER NOT NULL, data BLOB NOT NULL);"
              "CREATE UNIQUE INDEX v_by_name ON v(key, name);") ||
        !Exec(db.get(), "BEGIN IMMEDIATE"))
        return 1;
    Statement insertKey = Prepare(db.get(), "INSERT INTO k(parent, name) VALUES(?,?)");
    Statement insert = Prepare(db.get(), "INSERT INTO v(key, name, type, data) VALUES(?,?,?,?)");
    if (!insertKey || !insert)
        return 1;
    const std::string keyName = "group0";
    for (size_t i = 0; i < keys; ++i) {
        const std::string text = keyName + std::to_string(i);
        // A hundred consecutive rows share a parent: rows 0 to 99 get 0, row 250 gets 2.
        sqlite3_bind_int64(insertKey.get(), 1, static_cast<int64_t>(i / 100));
        // SQLite copies the bytes because text dies at the end of each turn, while the binding
        // survives the reset.
        sqlite3_bind_blob(insertKey.get(), 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(insertKey.get()) != SQLITE_DONE)
            return 1;
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(insertKey.get());
    }
    for (size_t i = 0; i < count; ++i) {
        const std::string text = unique(i);
        // Spreads the values over the keys in contiguous runs, always below keys. With 3 keys and
        // 10 values, the runs are 4, 3 and 3 long.
        sqlite3_bind_int64(insert.get(), 1, static_cast<int64_t>(i * keys / count));
        sqlite3_bind_blob(insert.get(), 2, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int(insert.get(), 3, 1);
        // No copy is needed, as data stays unchanged and outlives the statement.
        sqlite3_bind_blob(insert.get(), 4, data.data(), static_cast<int>(data.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(insert.get()) != SQLITE_DONE)
            return 1;
        sqlite3_reset(insert.get());
    }
    if (!Exec(db.get(), "COMMIT"))
        return 1;
    // Finalizing both statements first lets the close succeed, and the close is part of the
    // measured time.
    insert.reset();
    insertKey.reset();
    db.reset();
    ReportStep(NowNs() - start);
    return 0;
}

int FloorExportStep(const std::string& path, size_t elements, const std::string& out) {
    ProtectedPool pool;
    if (!MakeProtectedPool(pool))
        return 1;
    const int64_t start = NowNs();
    size_t rows = 0;
    size_t bytes = 0;
    {
        Db db = OpenDb(path);
        // Needs a database with the table v, as FloorInsertStep creates it; otherwise the step
        // returns 1.
        Statement select = Prepare(db.get(), "SELECT key, name, type, data FROM v");
        if (!select)
            return 1;
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            ++rows;
            // Columns count from 0, so these are name and data.
            bytes += static_cast<size_t>(sqlite3_column_bytes(select.get(), 1)) +
                     static_cast<size_t>(sqlite3_column_bytes(select.get(), 3));
        }
    }
    {
        TiXmlDocument doc;  // freed inside the step, as in the load floor
        // The document is built from elements, not from the rows read above, and building it is
        // timed along with saving.
        BuildConfigDocument(elements, pool, doc);
        if (!doc.SaveFile(out.c_str()))
            return 1;
    }
    ReportStep(NowNs() - start);
    std::printf("rows=%zu bytes=%zu\n", rows, bytes);
    return 0;
}

int ImportStep(const std::string& store, const std::string& file, const std::string& mode) {
    if (!UseStore(store))
        return 1;
    const std::u16string path = Widen(file);
    const int64_t start = NowNs();
    const int32_t result =
        mode == "installer"
            ? AdvancedOp(path.c_str(), u"import_installer_config", u"0", kBenchPassword)
            : ImportFromXml(path.c_str(), nullptr, kBenchPassword, nullptr);
    // The time is reported even when the import fails; the result line and return value tell the
    // two apart.
    ReportStep(NowNs() - start);
    std::printf("result=%d\n", result);
    return result == 0 ? 0 : 1;
}

int ExportStep(const std::string& store, const std::string& out) {
    if (!UseStore(store))
        return 1;
    {
        // The target already holds a bare root element when the export gets its path. Closing the
        // file flushes it, and all this stays outside the measured time.
        std::FILE* caller = std::fopen(out.c_str(), "wb");
        if (caller == nullptr)
            return 1;
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<tallowin_configuration />\n",
                   caller);
        std::fclose(caller);
    }
    const std::u16string path = Widen(out);
    const int64_t start = NowNs();
    const int32_t result = AdvancedOp(path.c_str(), u"export-install", u"0", kBenchPassword);
    ReportStep(NowNs() - start);
    return result == 0 ? 0 : 1;
}

}  // namespace kvbench
