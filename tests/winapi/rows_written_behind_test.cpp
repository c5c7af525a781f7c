// A large write transaction writes its key and value rows behind the calls that give them. What
// a caller reads, lists or deletes in it still sees every earlier write of the transaction; a
// row that cannot be written fails the writes after it and the commit, and lands nothing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_transactions.h"
#include "support/file_size_cap.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

std::u16string Numbered(const char* prefix, int i) {
    return U16(prefix + std::to_string(i));
}

// Far more rows than a transaction writes itself before it hands them to a writer of its own.
constexpr int kKeys = 3000;

TEST_F(StoreTest, ReadsListingsAndDeletesInALargeTransactionSeeEveryEarlierWrite) {
    RollbackAtExit rollback;
    ASSERT_EQ(BeginTransaction(), ERROR_SUCCESS);
    Key top;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest\\behind", &top), ERROR_SUCCESS);
    for (int i = 0; i < kKeys; ++i) {
        Key key;
        ASSERT_EQ(Create(top.get(), Numbered("k", i).c_str(), &key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key.get(), u"first", Numbered("one ", i)), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key.get(), u"second", u"two"), ERROR_SUCCESS);
        // Every tenth key: its first value written again, then its second deleted. The
        // delete finds the row only once the rows before it are in the store.
        if (i % 10 == 0) {
            ASSERT_EQ(SetString(key.get(), u"FIRST", Numbered("again ", i)), ERROR_SUCCESS);
            ASSERT_EQ(RegDeleteValueW(key.get(), W(u"second")), ERROR_SUCCESS) << i;
        }
    }
    // Read back inside the transaction, through new handles.
    EXPECT_EQ(SubkeyNames(top.get()).size(), static_cast<size_t>(kKeys));
    for (int i : {0, 1, kKeys / 2, kKeys - 1}) {
        Key key;
        ASSERT_EQ(Open(top.get(), Numbered("k", i).c_str(), KEY_READ, &key), ERROR_SUCCESS);
        DWORD type = 0;
        std::string bytes;
        ASSERT_EQ(GetBytes(key.get(), u"first", &type, &bytes), ERROR_SUCCESS);
        EXPECT_EQ(SzText(bytes), Numbered(i % 10 == 0 ? "again " : "one ", i));
        EXPECT_EQ(ValueNames(key.get()).size(), i % 10 == 0 ? 1u : 2u) << i;
    }
    ASSERT_EQ(CommitTransaction(), ERROR_SUCCESS);

    Key key;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\behind\\k2999", KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string bytes;
    ASSERT_EQ(GetBytes(key.get(), u"second", &type, &bytes), ERROR_SUCCESS);
    EXPECT_EQ(SzText(bytes), u"two");
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"software\\kvtest\\behind\\k2990", KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(GetBytes(key.get(), u"second", &type, &bytes), ERROR_FILE_NOT_FOUND);
}

// In the forked child: 0 when everything held, else the number of the check that failed.
int FailBehindThenWriteAgain(const std::string& storePath) {
    // The store's writes fail as on a full disk once the transaction's rows no longer fit in
    // SQLite's cache.
    FileSizeCap cap;
    if (!cap.Set(storePath, 16384))
        return 10;
    if (KvRegBeginTransaction() != ERROR_SUCCESS)
        return 13;
    HKEY top = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(u"software\\kvtest\\full"), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &top, nullptr) != ERROR_SUCCESS)
        return 14;
    const std::string data(400, 'd');
    int failedAt = -1;
    for (int i = 0; i < 40000 && failedAt < 0; ++i) {
        HKEY key = nullptr;
        LSTATUS status = RegCreateKeyExW(top, W(Numbered("k", i).c_str()), 0, nullptr, 0,
                                         KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(key, W(u"data"), 0, REG_BINARY,
                                    reinterpret_cast<const BYTE*>(data.data()),
                                    static_cast<DWORD>(data.size()));
            RegCloseKey(key);
        }
        if (status != ERROR_SUCCESS)
            failedAt = i;
    }
    if (failedAt < 0)
        return 1;  // the limit never bit
    // Every write after the failure fails too, and so does the commit.
    HKEY later = nullptr;
    if (RegCreateKeyExW(top, W(u"later"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &later,
                        nullptr) == ERROR_SUCCESS) {
        if (RegSetValueExW(later, W(u"data"), 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())) == ERROR_SUCCESS)
            return 2;
        RegCloseKey(later);
    }
    RegCloseKey(top);
    if (KvRegCommitTransaction() == ERROR_SUCCESS)
        return 3;
    if (!cap.Lift())
        return 15;
    // Nothing of the transaction landed, and the store takes the next one.
    HKEY found = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, W(u"software\\kvtest\\full"), 0, KEY_READ, &found) !=
        ERROR_FILE_NOT_FOUND)
        return 4;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, W(u"software\\kvtest\\after"), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &found, nullptr) != ERROR_SUCCESS)
        return 5;
    RegCloseKey(found);
    return 0;
}

TEST_F(StoreTest, ARowThatCannotBeWrittenBehindFailsTheLaterWritesAndTheCommit) {
    ASSERT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    const pid_t child = fork();
    if (child == 0)
        _exit(FailBehindThenWriteAgain(store.StorePath()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace kvtest
