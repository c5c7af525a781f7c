// A key changed again and again inside one transaction: the other handles of the process see
// each change (their cached names and the key's last write time, and the key's deletion), and
// the last write time that lands with the commit is that of the last change.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

constexpr const char16_t* kPath = u"software\\kvtest\\marks";

uint64_t Ticks(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The key's last write time as RegQueryInfoKeyW gives it; 0 when the call fails.
uint64_t LastWrite(HKEY key) {
    FILETIME time = {0, 0};
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, &time) != ERROR_SUCCESS)
        return 0;
    return Ticks(time);
}

// The last write time the parent's enumeration gives for its first subkey; 0 when it fails.
uint64_t EnumeratedWrite(HKEY parent) {
    char16_t name[64];
    DWORD length = 64;
    FILETIME time = {0, 0};
    if (RegEnumKeyExW(parent, 0, W(name), &length, nullptr, nullptr, nullptr, &time) !=
        ERROR_SUCCESS)
        return 0;
    return Ticks(time);
}

// Long enough for the clock behind the write times to move: the Linux store's counts in 100 ns
// steps, Windows' in steps of the system timer (about 15.6 ms).
void LetTheClockMove() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Ending {
    const char* name;
    bool commit;
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

const Ending kEndings[] = {{"Commit", true}, {"Rollback", false}};

class TransactionMarks : public StoreTest, public ::testing::WithParamInterface<Ending> {
protected:
    void SetUp() override {
        if (!GetParam().commit) {
            KVTEST_LINUX_ONLY("the Linux store's rollback; the registry has no transactions");
        }
    }
};

// The reader lists the key's names between every write; each list must follow the write before
// it, so none may be answered from the list cached after the first write.
TEST_P(TransactionMarks, AnotherHandleListsEachChange) {
    Key writer;
    Key reader;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &writer), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(writer.get(), u"kept", 0), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ, &reader), ERROR_SUCCESS);
    ASSERT_EQ(ValueNames(reader.get()), Names{u"kept"});
    ASSERT_EQ(SubkeyNames(reader.get()), Names{});

    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Names expected = {u"kept"};
    for (const char16_t* name : {u"v1", u"v2", u"v3"}) {
        ASSERT_EQ(SetDword(writer.get(), name, 1), ERROR_SUCCESS);
        expected.push_back(name);
        EXPECT_EQ(ValueNames(reader.get()), expected);
    }
    ASSERT_EQ(RegDeleteValueW(writer.get(), W(u"v2")), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(reader.get()), (Names{u"kept", u"v1", u"v3"}));
    {
        Key sub;
        ASSERT_EQ(Create(writer.get(), u"sub", &sub), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubkeyNames(reader.get()), Names{u"sub"});
    ASSERT_EQ(RegDeleteKeyW(writer.get(), W(u"sub")), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(reader.get()), Names{});
    ASSERT_EQ(SetDword(writer.get(), u"v4", 1), ERROR_SUCCESS);

    if (GetParam().commit) {
        ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(reader.get()), (Names{u"kept", u"v1", u"v3", u"v4"}));
    } else {
        ASSERT_EQ(RollbackTransaction(), ERROR_SUCCESS);
        EXPECT_EQ(ValueNames(reader.get()), Names{u"kept"});
    }
    EXPECT_EQ(SubkeyNames(reader.get()), Names{});
}

TEST_P(TransactionMarks, LastWriteTimeFollowsEachWrite) {
    KVTEST_NOT_UNDER_WINE(
        "Wine keeps a key's last write time when a value is written; Windows moves it");
    Key parent;
    Key writer;
    Key reader;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &parent), ERROR_SUCCESS);
    ASSERT_EQ(Create(parent.get(), u"only", &writer), ERROR_SUCCESS);
    ASSERT_EQ(Open(parent.get(), u"only", KEY_READ, &reader), ERROR_SUCCESS);
    const uint64_t before = LastWrite(reader.get());
    ASSERT_NE(before, 0u);

    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    uint64_t last = before;
    for (const char16_t* name : {u"a", u"b", u"a"}) {
        LetTheClockMove();
        ASSERT_EQ(SetDword(writer.get(), name, 1), ERROR_SUCCESS);
        const uint64_t now = LastWrite(reader.get());
        EXPECT_GT(now, last) << "after writing " << static_cast<int>(name[0]);
        Key lister;  // a handle of its own: one that listed before keeps its list
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kPath, KEY_READ, &lister), ERROR_SUCCESS);
        EXPECT_EQ(EnumeratedWrite(lister.get()), now);
        last = now;
    }

    Key fresh;
    if (GetParam().commit) {
        ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
        ASSERT_EQ(Open(parent.get(), u"only", KEY_READ, &fresh), ERROR_SUCCESS);
        EXPECT_EQ(LastWrite(fresh.get()), last);
        EXPECT_EQ(LastWrite(reader.get()), last);
    } else {
        ASSERT_EQ(RollbackTransaction(), ERROR_SUCCESS);
        ASSERT_EQ(Open(parent.get(), u"only", KEY_READ, &fresh), ERROR_SUCCESS);
        EXPECT_EQ(LastWrite(fresh.get()), before);
        EXPECT_EQ(LastWrite(reader.get()), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, TransactionMarks, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// A key deleted after a write and a key made after it (which may get the deleted key's row):
// the new key's time is its own, not the deleted key's last write.
TEST_F(StoreTest, KeyMadeAfterADeletedOneHasItsOwnWriteTime) {
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &parent), ERROR_SUCCESS);
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    uint64_t deletedWrite = 0;
    {
        Key gone;
        ASSERT_EQ(Create(parent.get(), u"gone", &gone), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(gone.get(), u"v", 1), ERROR_SUCCESS);
        deletedWrite = LastWrite(gone.get());
        ASSERT_NE(deletedWrite, 0u);
    }
    ASSERT_EQ(RegDeleteKeyW(parent.get(), W(u"gone")), ERROR_SUCCESS);
    LetTheClockMove();
    Key made;
    ASSERT_EQ(Create(parent.get(), u"made", &made), ERROR_SUCCESS);
    const uint64_t madeAt = LastWrite(made.get());
    EXPECT_GT(madeAt, deletedWrite);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    Key fresh;
    ASSERT_EQ(Open(parent.get(), u"made", KEY_READ, &fresh), ERROR_SUCCESS);
    EXPECT_EQ(LastWrite(fresh.get()), madeAt);
}

// A handle that has just written to its key, whose key then goes through another handle in
// the same transaction: its next write and read find the key gone. (On Windows, which has no
// transactions, that much is the case; what the rollback brings back is the Linux store's.)
struct Removal {
    const char* name;
    LSTATUS (*remove)(HKEY parent);
};

void PrintTo(const Removal& removal, std::ostream* out) {
    *out << removal.name;
}

const Removal kRemovals[] = {
    {"DeleteKey", [](HKEY parent) { return RegDeleteKeyW(parent, W(u"child")); }},
    {"DeleteTree", [](HKEY parent) { return RegDeleteTreeW(parent, W(u"child")); }},
    {"EmptyParent", [](HKEY parent) { return RegDeleteTreeW(parent, nullptr); }},
};

class KeyGoneInTransaction : public StoreTest, public ::testing::WithParamInterface<Removal> {};

TEST_P(KeyGoneInTransaction, WriterSeesItGone) {
    Key parent;
    Key child;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &parent), ERROR_SUCCESS);
    ASSERT_EQ(Create(parent.get(), u"child", &child), ERROR_SUCCESS);
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(child.get(), u"a", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(child.get(), u"b", 2), ERROR_SUCCESS);
    ASSERT_EQ(GetParam().remove(parent.get()), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.get(), u"c", 3), ERROR_KEY_DELETED);
    DWORD type;
    std::string data;
    EXPECT_EQ(GetBytes(child.get(), u"a", &type, &data), ERROR_KEY_DELETED);
    // A key made again under the same name is another key.
    Key again;
    ASSERT_EQ(Create(parent.get(), u"child", &again), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.get(), u"c", 3), ERROR_KEY_DELETED);
#ifndef _WIN32
    ASSERT_EQ(RollbackTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(child.get(), u"c", 3), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(child.get()), Names{u"c"});
#endif
}

INSTANTIATE_TEST_SUITE_P(Removals, KeyGoneInTransaction, ::testing::ValuesIn(kRemovals),
                         [](const ::testing::TestParamInfo<Removal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvtest
