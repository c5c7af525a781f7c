// Keys made inside a transaction, followed by the calls an import makes: the values written to
// each new key, then the next key. The store writes a new key's row late, with the last write time
// of its changes so far, and needs no second write of it at commit unless the key changed again.
// Every call in between, every handle kept, and the store after the commit (in this process and
// in another) must see the keys, their values and their last write times as they are.
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "marked_keys.h"
#include "other_process.h"
#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

constexpr const char16_t* kParent = u"software\\kvtest\\made";
constexpr const char16_t* kFirst = u"software\\kvtest\\made\\first";

KVTEST_OTHER_PROCESS_BODY(ReadMadeKeys) {
    Key parent;
    if (Open(HKEY_LOCAL_MACHINE, kParent, KEY_READ, &parent) != ERROR_SUCCESS)
        return 1;
    if (SubkeyNames(parent.get()) != Names{u"first", u"second"})
        return 2;
    return MarkAt(HKEY_LOCAL_MACHINE, kFirst) == u"first" ? 0 : 3;
}

uint64_t LastWrite(HKEY key) {
    FILETIME time = {0, 0};
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, &time) != ERROR_SUCCESS)
        return 0;
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

DWORD SubkeyCount(HKEY key) {
    DWORD count = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return 0xFFFFFFFF;
    return count;
}

// What follows the making of "first" (a mark written to it) in the transaction, before the
// second key is made; and whether "first" is still there after the commit.
struct NextCall {
    const char* what;
    std::function<void(HKEY parent)> call;
    bool firstStays;
};

void PrintTo(const NextCall& next, std::ostream* out) {
    *out << next.what;
}

const NextCall kNextCalls[] = {
    {"nothing", [](HKEY) {}, true},
    {"the parent's subkeys listed",
     [](HKEY parent) { EXPECT_EQ(SubkeyNames(parent), Names{u"first"}); }, true},
    {"the parent's subkeys counted", [](HKEY parent) { EXPECT_EQ(SubkeyCount(parent), 1u); }, true},
    {"the key opened from the root",
     [](HKEY) { EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kFirst), u"first"); }, true},
    // A call that fails and undoes its own writes: the key made by the call before stays.
    {"the parent deleted, refused for its subkey",
     [](HKEY) { EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kParent)), ERROR_ACCESS_DENIED); },
     true},
    {"the key deleted",
     [](HKEY parent) { EXPECT_EQ(RegDeleteKeyW(parent, W(u"first")), ERROR_SUCCESS); }, false},
    {"the parent emptied",
     [](HKEY parent) { EXPECT_EQ(RegDeleteTreeW(parent, nullptr), ERROR_SUCCESS); }, false},
};

class KeysMadeInTransaction : public StoreTest, public ::testing::WithParamInterface<NextCall> {};

TEST_P(KeysMadeInTransaction, EveryCallAndTheCommitSeeThem) {
    const NextCall& next = GetParam();
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kParent, &parent), ERROR_SUCCESS);
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    MakeMarked(kFirst, u"first");
    next.call(parent.get());
    MakeMarked(u"software\\kvtest\\made\\second", u"second");
    const Names inTransaction = next.firstStays ? Names{u"first", u"second"} : Names{u"second"};
    EXPECT_EQ(SubkeyNames(parent.get()), inTransaction);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);

    EXPECT_EQ(SubkeyNames(parent.get()), inTransaction);
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kFirst), next.firstStays ? u"first" : u"<missing>");
    if (next.firstStays) {
        EXPECT_EQ(InOtherProcess("ReadMadeKeys"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, KeysMadeInTransaction, ::testing::ValuesIn(kNextCalls));

// A handle that listed the values of a key made in the transaction, while another handle writes
// one and the next key is made: after the commit the first handle lists the value too.
TEST_F(StoreTest, AListTakenOfANewKeyBeforeItsValuesIsNotKeptAfterTheCommit) {
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key lister;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kFirst, &lister), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(lister.get()), Names{});
    {
        Key writer;
        ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kFirst, KEY_ALL_ACCESS, &writer), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(writer.get(), u"v", 1), ERROR_SUCCESS);
        Key next;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made\\second", &next),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(lister.get()), Names{u"v"});
}

// The last write time that lands with the commit is that of the key's last change: its values
// written just after it was made, and again after the next key was made.
TEST_F(StoreTest, ANewKeysLastWriteTimeIsThatOfItsLastChange) {
    KVTEST_NOT_UNDER_WINE(
        "Wine keeps a key's last write time when a value is written; Windows moves it");
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key first;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kFirst, &first), ERROR_SUCCESS);
    const uint64_t made = LastWrite(first.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SetDword(first.get(), u"v", 1), ERROR_SUCCESS);
    const uint64_t written = LastWrite(first.get());
    EXPECT_GT(written, made);
    Key other;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made\\other", &other), ERROR_SUCCESS);
    Key second;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made\\second", &second),
              ERROR_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(SetDword(second.get(), u"v", 1), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(other.get(), u"v", 1), ERROR_SUCCESS);
    const uint64_t otherWritten = LastWrite(other.get());
    EXPECT_GT(otherWritten, written);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);

    Key fresh;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kFirst, KEY_READ, &fresh), ERROR_SUCCESS);
    EXPECT_EQ(LastWrite(fresh.get()), written);
    EXPECT_EQ(LastWrite(first.get()), written);
    Key freshOther;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made\\other", KEY_READ, &freshOther),
              ERROR_SUCCESS);
    EXPECT_EQ(LastWrite(freshOther.get()), otherWritten);
}

// Below a key made in the transaction, each subkey made there is found again, in any letter case
// and from any start key, and a name not made there is missing; below keys made before the
// transaction (also in an earlier one), the subkeys made outside it are found.
TEST_F(StoreTest, SubkeysBelowAKeyMadeInTheTransactionAreThoseMadeThere) {
    Key old;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\old\\x", &old), ERROR_SUCCESS);
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key earlier;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\earlier", &earlier), ERROR_SUCCESS);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    Key outside;
    ASSERT_EQ(Create(earlier.get(), u"y", &outside), ERROR_SUCCESS);

    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kParent, &parent), ERROR_SUCCESS);
    Key made;
    ASSERT_EQ(Create(parent.get(), u"a", &made), ERROR_SUCCESS);
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\made\\new\\B", &made), ERROR_SUCCESS);
    for (const char16_t* path : {u"software\\kvtest\\made\\A", u"SOFTWARE\\kvtest\\MADE\\new\\b",
                                 u"software\\kvtest\\old\\x", u"software\\kvtest\\earlier\\Y"}) {
        SCOPED_TRACE(std::string(path, path + std::char_traits<char16_t>::length(path)));
        Key found;
        EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, path, KEY_READ, &found), ERROR_SUCCESS);
        DWORD disposition = 0;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, path, &found, &disposition), ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    }
    Key found;
    EXPECT_EQ(Open(parent.get(), u"new\\B", KEY_READ, &found), ERROR_SUCCESS);
    EXPECT_EQ(Open(parent.get(), u"c", KEY_READ, &found), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open(parent.get(), u"new\\a", KEY_READ, &found), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(parent.get()), (Names{u"a", u"new"}));
}

}  // namespace
}  // namespace kvtest
