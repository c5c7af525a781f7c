// The store's indexes: a store made now keeps one index per table (by parent and comparison key)
// and puts listings in enumeration order itself; a store made by an earlier version, which also
// kept an index per table in enumeration order, is read and written alike.
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

// Runs SQL on the store file outside the library; the rows' first two columns, "|"-joined.
std::vector<std::string> Query(const std::string& path, const char* sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    auto keep = [](void* out, int columns, char** values, char**) {
        std::string row;
        for (int i = 0; i < columns && i < 2; ++i)
            row += std::string(i > 0 ? "|" : "") + (values[i] != nullptr ? values[i] : "");
        static_cast<std::vector<std::string>*>(out)->push_back(row);
        return 0;
    };
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, keep, &rows, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
    return rows;
}

// Makes the store file at path (the library's schema) and closes it again.
void MakeStore(const std::string& path) {
    ASSERT_EQ(KvRegUseStore(path.c_str()), ERROR_SUCCESS);
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software", &key), ERROR_SUCCESS);
    key.Reset();
    ASSERT_EQ(KvRegUseStore(nullptr), ERROR_SUCCESS);
}

const char kIndexes[] =
    "SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
    " ORDER BY tbl_name, name";

TEST(StoreSchema, ANewStoreKeepsOneIndexPerTable) {
    ScratchDir dir;
    MakeStore(dir.File("new.db"));
    EXPECT_EQ(
        Query(dir.File("new.db"), kIndexes),
        (std::vector<std::string>{"reg_keys|reg_keys_by_name", "reg_values|reg_values_by_name"}));
}

// Names written out of order, one rewritten, one deleted, in a key with subkeys of the same
// names; what the key lists afterwards, values and subkeys.
std::pair<Names, Names> WriteAndList(const std::string& path) {
    EXPECT_EQ(KvRegUseStore(path.c_str()), ERROR_SUCCESS);
    Key key;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\order", &key), ERROR_SUCCESS);
    const char16_t* names[] = {u"zeta", u"Alpha", u"_under", u"beta", u"[b", u"Mid", u"gone"};
    for (const char16_t* name : names) {
        EXPECT_EQ(SetDword(key.get(), name, 1), ERROR_SUCCESS);
        Key sub;
        EXPECT_EQ(Create(key.get(), name, &sub), ERROR_SUCCESS);
    }
    EXPECT_EQ(SetDword(key.get(), u"ALPHA", 2), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key.get(), W(u"gone")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(key.get(), W(u"GONE")), ERROR_SUCCESS);
    std::pair<Names, Names> listed{ValueNames(key.get()), SubkeyNames(key.get())};
    key.Reset();
    EXPECT_EQ(KvRegUseStore(nullptr), ERROR_SUCCESS);
    return listed;
}

TEST(StoreSchema, AStoreWithTheOrderIndexesOfEarlierVersionsIsUsedAlike) {
    ScratchDir dir;
    const std::string older = dir.File("older.db");
    MakeStore(older);
    Query(older,
          "CREATE INDEX reg_keys_in_order ON reg_keys(parent, sortkey, fold);"
          "CREATE INDEX reg_values_in_order ON reg_values(key, sortkey, fold);");
    const Names sorted = {u"[b", u"_under", u"Alpha", u"beta", u"Mid", u"zeta"};
    for (const std::string& path : {dir.File("new.db"), older}) {
        SCOPED_TRACE(path);
        const std::pair<Names, Names> listed = WriteAndList(path);
        EXPECT_EQ(listed.first, sorted);
        EXPECT_EQ(listed.second, sorted);
        EXPECT_EQ(Query(path, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    }
    EXPECT_EQ(Query(older, kIndexes).size(), 4u) << "the earlier version's indexes stay";
}

}  // namespace
}  // namespace kvtest
