// Paths that were opened before and are opened again after the keys along them changed: the
// second open must reach the key that is there now, never one that went, whichever way the
// keys changed (deleted, made again, rolled back, changed by another process).
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "support/child_process.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

constexpr const char16_t* kTop = u"software\\kvtest\\paths";
constexpr const char16_t* kLeaf = u"software\\kvtest\\paths\\a\\b";

// Makes the key at path (and what leads to it) and gives it the value "mark".
void Make(const char16_t* path, const std::u16string& mark) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), u"mark", mark), ERROR_SUCCESS);
}

// Opens path and reads its mark: the mark, or "<missing>" when the key cannot be opened.
std::u16string MarkAt(HKEY from, const char16_t* path) {
    Key key;
    LSTATUS rc = Open(from, path, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return u"<missing>";
    if (rc != ERROR_SUCCESS)
        return u"<error " + U16(std::to_string(rc)) + u">";
    DWORD type = 0;
    std::string bytes;
    if (GetBytes(key.get(), u"mark", &type, &bytes) != ERROR_SUCCESS)
        return u"<no mark>";
    return SzText(bytes);
}

struct PathChange {
    const char* what;
    std::function<void()> change;  // between the first open of kLeaf and the second
    const char16_t* expected;      // the mark the second open reads
};

void PrintTo(const PathChange& change, std::ostream* out) {
    *out << change.what;
}

class ReopenedPaths : public StoreTest, public ::testing::WithParamInterface<PathChange> {};

TEST_P(ReopenedPaths, SecondOpenReachesTheKeyThatIsThereNow) {
    Make(kLeaf, u"first");
    ASSERT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"first");
    GetParam().change();
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), GetParam().expected) << GetParam().what;
    // The same path in other letter case reaches the same key.
    EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, u"SOFTWARE\\KVTEST\\Paths\\A\\B"), GetParam().expected);
}

const PathChange kChanges[] = {
    {"nothing", [] {}, u"first"},
    {"the key deleted", [] { RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf)); }, u"<missing>"},
    {"the key deleted and made again",
     [] {
         RegDeleteKeyW(HKEY_LOCAL_MACHINE, W(kLeaf));
         Make(kLeaf, u"second");
     },
     u"second"},
    {"a key on the way deleted with its tree and the path made again",
     [] {
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kTop));
         Make(kLeaf, u"second");
     },
     u"second"},
    {"the path made again in a transaction that was rolled back",
     [] {
         RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kTop));
         KvRegBeginTransaction();
         Make(kLeaf, u"rolled back");
         EXPECT_EQ(MarkAt(HKEY_LOCAL_MACHINE, kLeaf), u"rolled back");
         KvRegRollbackTransaction();
         // Rows of the rolled-back keys may be handed to keys made elsewhere now.
         Make(u"software\\kvtest\\elsewhere\\x\\y\\z", u"elsewhere");
     },
     u"<missing>"},
    {"the key deleted and made again by another process",
     [] {
         EXPECT_EQ(InChild([] {
                       if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(kTop)) != ERROR_SUCCESS)
                           return 1;
                       Key key;
                       if (Create(HKEY_LOCAL_MACHINE, kLeaf, &key) != ERROR_SUCCESS)
                           return 2;
                       return SetString(key.get(), u"mark", u"from child") == ERROR_SUCCESS ? 0 : 3;
                   }),
                   0);
     },
     u"from child"},
};

INSTANTIATE_TEST_SUITE_P(Changes, ReopenedPaths, ::testing::ValuesIn(kChanges));

TEST_F(StoreTest, OneRelativePathFromTwoStartKeysReachesTwoKeys) {
    Make(u"software\\kvtest\\one\\same\\path", u"one");
    Make(u"software\\kvtest\\two\\same\\path", u"two");
    Key one;
    Key two;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\one", KEY_READ, &one), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\two", KEY_READ, &two), ERROR_SUCCESS);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(MarkAt(one.get(), u"same\\path"), u"one");
        EXPECT_EQ(MarkAt(two.get(), u"same\\path"), u"two");
    }
    // A start key that went and came again is another start key.
    one.Reset();
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(u"software\\kvtest\\one")), ERROR_SUCCESS);
    Make(u"software\\kvtest\\one\\same\\path", u"one again");
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\one", KEY_READ, &one), ERROR_SUCCESS);
    EXPECT_EQ(MarkAt(one.get(), u"same\\path"), u"one again");
}

}  // namespace
}  // namespace kvtest
