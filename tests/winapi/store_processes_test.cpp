// Several processes on one store: a writer killed before its commit leaves the store as it was,
// and a read transaction holds one state while a writer waits. Children are forked from the test
// and use the store the parent selected. (What one process writes reaching the others' handles:
// other_processes_test.cpp; writers running at once: writers_at_once_test.cpp.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "store_processes.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

// Runs `body` in a child process; its result is the child's exit status.
pid_t Spawn(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return pid;
}

// The child's exit status; -1 when it did not exit normally.
int Reap(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Children that wait at the start line all begin together when the parent lets them go: the
// end of the pipe is every child's signal at once.
class StartLine {
public:
    StartLine() : m_open(pipe(m_ends) == 0) {}
    ~StartLine() { Go(); }
    StartLine(const StartLine&) = delete;
    StartLine& operator=(const StartLine&) = delete;

    bool Open() const { return m_open; }
    // In a child: waits for the start; false when something other than the start came.
    bool Wait() const {
        close(m_ends[1]);
        char go;
        return read(m_ends[0], &go, 1) == 0;
    }
    // In the parent: lets every waiting child begin.
    void Go() {
        if (!m_open)
            return;
        close(m_ends[0]);
        close(m_ends[1]);
        m_open = false;
    }

private:
    int m_ends[2] = {-1, -1};
    bool m_open;
};

TEST_F(StoreProcesses, WriterKilledBeforeCommitLeavesTheStoreAsItWas) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        // Enough data that SQLite must write pages into the file before the commit: then
        // only the journal can bring the store back.
        const std::string kilobyte(1024, 'x');
        Key key;
        if (KvRegBeginTransaction() != ERROR_SUCCESS ||
            Open(HKEY_LOCAL_MACHINE, u"software\\kvtest", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            _exit(1);
        for (int i = 0; i < 20000; ++i) {
            std::u16string name = U16("v" + std::to_string(i));
            if (SetBytes(key.get(), name.c_str(), REG_BINARY, kilobyte) != ERROR_SUCCESS)
                _exit(2);
        }
        Key made;
        if (RegDeleteValueW(key.get(), W(u"before")) != ERROR_SUCCESS ||
            Create(key.get(), u"made", &made) != ERROR_SUCCESS)
            _exit(3);
        char done = 'x';
        if (write(ready[1], &done, 1) != 1)
            _exit(4);
        pause();
        _exit(5);
    }
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1) << "the child failed before its writes were done";
    close(ready[0]);
    EXPECT_GT(std::filesystem::file_size(store.StorePath() + "-journal"), 0u);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    // This process's connection, and a new one, find the store as it was.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(ValueNames(root.get()), Names{u"before"});
        EXPECT_EQ(SubkeyNames(root.get()), Names{});
        ASSERT_EQ(KvRegUseStore(store.StorePath().c_str()), ERROR_SUCCESS);
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, u"software\\kvtest", &root), ERROR_SUCCESS);
    }
    EXPECT_EQ(SetDword(root.get(), u"after", 2), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(root.get()), (Names{u"after", u"before"}));
}

// A writer that has already written pages into the file, and then rolls back, must not make a
// reader take a later commit for the state it saw before.
TEST_F(StoreProcesses, ReaderWaitingForAWriterThatRollsBackSeesLaterCommits) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t writer = Spawn([&] {
        close(ready[0]);
        const std::string kilobyte(1024, 'y');
        Key key;
        if (KvRegBeginTransaction() != ERROR_SUCCESS ||
            Open(HKEY_LOCAL_MACHINE, u"software\\kvtest", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return 1;
        for (int i = 0; i < 20000; ++i) {
            std::u16string name = U16("v" + std::to_string(i));
            if (SetBytes(key.get(), name.c_str(), REG_BINARY, kilobyte) != ERROR_SUCCESS)
                return 2;
        }
        char done = 'x';
        if (write(ready[1], &done, 1) != 1)
            return 3;
        usleep(300 * 1000);  // the reader is waiting for the lock by now
        return KvRegRollbackTransaction() == ERROR_SUCCESS ? 0 : 4;
    });
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    EXPECT_EQ(ValueNames(root.get()), Names{u"before"});  // waits for the rollback
    ASSERT_EQ(Reap(writer), 0);

    pid_t committer = Spawn([] {
        Key key;
        return Open(HKEY_LOCAL_MACHINE, u"software\\kvtest", KEY_ALL_ACCESS, &key) ==
                           ERROR_SUCCESS &&
                       SetDword(key.get(), u"after", 1) == ERROR_SUCCESS
                   ? 0
                   : 1;
    });
    ASSERT_EQ(Reap(committer), 0);
    EXPECT_EQ(ValueNames(root.get()), (Names{u"after", u"before"}));
}

// A read transaction shows one state for as long as it is open: a writer of another process
// waits to commit until it ends, and a write of its own is refused.
TEST_F(StoreProcesses, AReadTransactionHoldsOneStateWhileAWriterWaits) {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // The child is forked before the read transaction opens: a connection is never used across
    // a fork.
    pid_t writer = Spawn([&] {
        close(go[1]);
        char start = 0;
        if (read(go[0], &start, 1) != 1)
            return 1;
        Key key;
        if (Open(HKEY_LOCAL_MACHINE, u"software\\kvtest", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return 2;
        Key made;
        if (KvRegBeginTransaction() != ERROR_SUCCESS ||
            SetDword(key.get(), u"before", 2) != ERROR_SUCCESS ||
            Create(key.get(), u"made", &made) != ERROR_SUCCESS)
            return 3;
        return KvRegCommitTransaction() == ERROR_SUCCESS ? 0 : 4;
    });
    close(go[0]);
    ASSERT_EQ(KvRegBeginReadTransaction(), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(GetBytes(root.get(), u"before", &type, &data), ERROR_SUCCESS);
    const std::string seen = data;
    char start = 'x';
    ASSERT_EQ(write(go[1], &start, 1), 1);
    close(go[1]);
    usleep(400 * 1000);
    int status = 0;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer committed under the reader";
    ASSERT_EQ(GetBytes(root.get(), u"before", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, seen);
    EXPECT_EQ(SubkeyNames(root.get()), Names{});
    EXPECT_EQ(SetDword(root.get(), u"mine", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(KvRegBeginTransaction(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(KvRegEndReadTransaction(), ERROR_SUCCESS);

    EXPECT_EQ(Reap(writer), 0);
    ASSERT_EQ(GetBytes(root.get(), u"before", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, std::string("\x02\0\0\0", 4));
    EXPECT_EQ(SubkeyNames(root.get()), Names{u"made"});
    EXPECT_EQ(ValueNames(root.get()), Names{u"before"});
    EXPECT_EQ(KvRegEndReadTransaction(), ERROR_INVALID_FUNCTION);
}

// Writers that begin again soon after they commit must not starve one that has waited: each
// waiter looks for the lock as often as a newcomer does, so every writer gets a fair part of
// the turns. (How many turns there are depends on the machine's disk; the shares do not.)
TEST_F(StoreProcesses, WritersThatKeepTheLockBusyAllTakeTurns) {
    constexpr int kWriters = 6;
    constexpr auto kSpell = std::chrono::seconds(2);
    StartLine start;
    ASSERT_TRUE(start.Open());
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(Spawn([&, w] {
            if (!start.Wait())
                return 255;
            const auto end = std::chrono::steady_clock::now() + kSpell;
            int turns = 0;
            while (std::chrono::steady_clock::now() < end && turns < 250) {
                Key key;
                if (KvRegBeginTransaction() != ERROR_SUCCESS ||
                    Open(HKEY_LOCAL_MACHINE, u"software\\kvtest", KEY_ALL_ACCESS, &key) !=
                        ERROR_SUCCESS ||
                    SetDword(key.get(), U16("w" + std::to_string(w)).c_str(),
                             static_cast<DWORD>(turns)) != ERROR_SUCCESS)
                    return 254;
                usleep(3000);  // the work of a small call, while the others wait
                if (KvRegCommitTransaction() != ERROR_SUCCESS)
                    return 253;
                ++turns;
                usleep(300);  // the call's result line and the next command
            }
            return turns;
        }));
    }
    start.Go();
    std::vector<int> turns;
    int total = 0;
    for (pid_t writer : writers) {
        turns.push_back(Reap(writer));
        ASSERT_GE(turns.back(), 0);
        ASSERT_LT(turns.back(), 253) << "a writer failed";
        total += turns.back();
    }
    // With SQLite's own backing-off wait, most writers got one turn in the whole spell while
    // one or two took nearly all of them.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_GE(turns[w] * kWriters * 4, total)
            << "writer " << w << " had " << turns[w] << " of " << total << " turns";
}

}  // namespace
}  // namespace kvtest
