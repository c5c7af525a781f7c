// A handle answers repeated queries of one value from what it read last: every change made
// between two reads, through any handle, in a transaction or by another process, must still
// reach the second read, and reads of other names through the same handle must not mix up.
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "other_process.h"
#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace kvtest {
namespace {

constexpr const char16_t* kPath = u"software\\kvtest\\reads";

struct Handles {
    Key reader;  // the handle whose repeated reads are checked
    Key other;   // a second handle to the same key
};

// The text a handle reads as the value "v": its data, or "<missing>" / "<error N>".
std::u16string Read(HKEY key, const char16_t* name = u"v") {
    DWORD type = 0;
    std::string bytes;
    LSTATUS rc = GetBytes(key, name, &type, &bytes);
    if (rc == ERROR_FILE_NOT_FOUND)
        return u"<missing>";
    if (rc != ERROR_SUCCESS)
        return u"<error " + U16(std::to_string(rc)) + u">";
    return SzText(bytes);
}

KVTEST_OTHER_PROCESS_BODY(WriteFromAnotherProcess) {
    Key key;
    if (Open(HKEY_LOCAL_MACHINE, kPath, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 1;
    return SetString(key.get(), u"v", u"from child") == ERROR_SUCCESS ? 0 : 2;
}

struct ChangeCase {
    const char* what;
    std::function<void(Handles&)> change;  // runs between the first and the second read
    const char16_t* expected;              // what the second read gives
    bool rollsBack = false;                // the change needs the Linux store's rollback
};

void PrintTo(const ChangeCase& change, std::ostream* out) {
    *out << change.what;
}

class RepeatedReads : public StoreTest, public ::testing::WithParamInterface<ChangeCase> {};

// Both handles open on the key, which holds "v" = "first".
void OpenBoth(Handles& h) {
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &h.reader), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, kPath, KEY_ALL_ACCESS, &h.other), ERROR_SUCCESS);
    ASSERT_EQ(SetString(h.other.get(), u"v", u"first"), ERROR_SUCCESS);
}

TEST_P(RepeatedReads, SecondReadSeesTheChange) {
    if (GetParam().rollsBack) {
        KVTEST_LINUX_ONLY("the Linux store's rollback; the registry has no transactions");
    }
    Handles h;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(h));
    ASSERT_EQ(Read(h.reader.get()), u"first");
    GetParam().change(h);
    EXPECT_EQ(Read(h.reader.get()), GetParam().expected) << GetParam().what;
    RollbackTransaction();  // a case that left its transaction open
}

// The names of the handle's values listed (with their data, which a query then takes from
// the list).
size_t ListValues(HKEY key) {
    size_t count = 0;
    for (DWORD index = 0;; ++index) {
        char16_t name[256];
        DWORD chars = 256;
        BYTE data[64];
        DWORD bytes = sizeof(data);
        if (RegEnumValueW(key, index, W(name), &chars, nullptr, nullptr, data, &bytes) !=
            ERROR_SUCCESS)
            return count;
        ++count;
    }
}

// The same after the reader listed its values before each read.
TEST_P(RepeatedReads, ReadAfterAListingSeesTheChange) {
    if (GetParam().rollsBack) {
        KVTEST_LINUX_ONLY("the Linux store's rollback; the registry has no transactions");
    }
    Handles h;
    ASSERT_NO_FATAL_FAILURE(OpenBoth(h));
    ASSERT_EQ(ListValues(h.reader.get()), 1u);
    ASSERT_EQ(Read(h.reader.get()), u"first");
    EXPECT_EQ(Read(h.reader.get(), u"absent"), u"<missing>");
    GetParam().change(h);
    EXPECT_EQ(Read(h.reader.get()), GetParam().expected) << GetParam().what;
    ListValues(h.reader.get());
    EXPECT_EQ(Read(h.reader.get()), GetParam().expected) << GetParam().what;
    RollbackTransaction();  // a case that left its transaction open
}

const ChangeCase kChanges[] = {
    {"written through another handle",
     [](Handles& h) { SetString(h.other.get(), u"v", u"second"); }, u"second"},
    {"written through the same handle",
     [](Handles& h) { SetString(h.reader.get(), u"v", u"second"); }, u"second"},
    {"written under a name of other letter case",
     [](Handles& h) { SetString(h.other.get(), u"V", u"second"); }, u"second"},
    {"deleted through another handle", [](Handles& h) { RegDeleteValueW(h.other.get(), W(u"v")); },
     u"<missing>"},
    {"key deleted through another handle",
     [](Handles&) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kPath)); },
     u"<error 1018>"},  // ERROR_KEY_DELETED
    {"written inside a transaction that is still open",
     [](Handles& h) {
         BeginTransaction();
         SetString(h.other.get(), u"v", u"second");
     },
     u"second"},
    {"written inside a transaction that was rolled back",
     [](Handles& h) {
         BeginTransaction();
         SetString(h.other.get(), u"v", u"second");
         EXPECT_EQ(Read(h.reader.get()), u"second");
         RollbackTransaction();
     },
     u"first", true},
    {"written by another process",
     [](Handles&) { EXPECT_EQ(InOtherProcess("WriteFromAnotherProcess"), 0); }, u"from child"},
    {"another name read in between",
     [](Handles& h) {
         SetString(h.other.get(), u"w", u"other");
         EXPECT_EQ(Read(h.reader.get(), u"w"), u"other");
     },
     u"first"},
};

INSTANTIATE_TEST_SUITE_P(Changes, RepeatedReads, ::testing::ValuesIn(kChanges));

TEST_F(StoreTest, ReadsInsideATransactionFollowEachWrite) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kPath, &key), ERROR_SUCCESS);
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    for (int i = 0; i < 5; ++i) {
        const std::u16string text = u"round " + U16(std::to_string(i));
        ASSERT_EQ(SetString(key.get(), u"v", text), ERROR_SUCCESS);
        EXPECT_EQ(Read(key.get()), text);
        EXPECT_EQ(Read(key.get(), u"V"), text);
    }
    EXPECT_EQ(CommitTransaction(), ERROR_SUCCESS);
    EXPECT_EQ(Read(key.get()), u"round 4");
}

}  // namespace
}  // namespace kvtest
