// listen: serves the change notice (the socket in the notice folder on Linux, the named pipe
// on Windows), prints one line per 24-byte notice, ends after its count or its timeout, and
// leaves no socket file behind.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "notice_sender.h"
#include "support/scratch_store.h"
#include "support/skips.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// The tests run the tool as a child process and judge it by its exit status, its two output
// streams and the address it leaves behind. Those that send notices first wait for the listening
// line on stderr, since a notice sent sooner would find nobody to take it. The fixture works out
// the address from the scratch store's folder, so both sides meet without passing it along. Finish
// comes last and gathers what the child printed.
const int kWait = 10000;

// Packs the fields low byte first and without padding: 4 + 4 + 4 + 8 + 4 = 24 bytes, with arg1 at
// offset 12, where a plain struct would usually move it to 16. Message 32977 is 0x80D1 and so
// starts the notice as D1 80 00 00.
std::string Notice(uint32_t message, uint32_t code, uint32_t session, uint64_t arg1,
                   uint32_t arg2) {
    std::string bytes;
    auto put = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(message, 4);
    put(code, 4);
    put(session, 4);
    put(arg1, 8);
    put(arg2, 4);
    return bytes;
}

class ListenTest : public StoreTest {
protected:
    std::string SocketPath() const { return NoticeAddress(store.Dir().Path()); }
    bool SocketExists() const { return NoticeAddressLeft(SocketPath()); }
    // A failed send is recorded without ending the test, so the caller still reaches Finish and
    // reports what the listener printed.
    void Send(const std::string& bytes) { EXPECT_TRUE(SendNotice(SocketPath(), bytes)); }
};

TEST_F(ListenTest, PrintsEachNoticeAndEndsAfterItsCount) {
    // Four messages go out for a count of three: if the 23-byte one counted, the listener would
    // end before the last notice.
    ToolProcess listener({"listen", "--count", "3", "--timeout", "10"});
    ASSERT_TRUE(listener.WaitForStderr("listening on " + SocketPath() + "\n", kWait));
    Send(Notice(32977, 8, 1, 0, 0));
    Send(std::string(23, 'x'));  // not a notice: reported and not counted
    Send(Notice(32977, 26, 7, 0x1122334455667788ull, 0xAABBCCDD));
    // The largest values show that the fields print unsigned: as signed numbers these would read
    // -1 and -2.
    Send(Notice(0xFFFFFFFF, 0, 0xFFFFFFFE, 0, 0));
    ToolResult run = listener.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "notice message=32977 code=8 session=1\n"
              "notice message=32977 code=26 session=7\n"
              "notice message=4294967295 code=0 session=4294967294\n");
#ifdef _WIN32
    const char ignored[] = "ignored a message of 23 bytes";
#else
    const char ignored[] = "ignored a datagram of 23 bytes";
#endif
    EXPECT_NE(run.err.find(ignored), std::string::npos) << run.err;
    EXPECT_FALSE(SocketExists());
}

TEST_F(ListenTest, TimeoutEndsTheWaitAndReportsAShortCount) {
    auto start = std::chrono::steady_clock::now();
    ToolResult quiet = RunTool({"listen", "--timeout", "0.3"});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // The lower bound shows that the wait was real; the upper one leaves room for a slow process
    // start.
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(SocketExists());

    // With a count, running out of time before it is reached is a failure, 75, while the run above
    // without one ended with 0.
    ToolResult short_count = RunTool({"listen", "--count", "2", "--timeout=0.2"});
    EXPECT_EQ(short_count.status, 75);
    EXPECT_NE(short_count.err.find("kvconfig: 0 of 2 notices arrived\n"), std::string::npos)
        << short_count.err;
}

TEST_F(ListenTest, TimeoutRestartsWithEveryNotice) {
    ToolProcess listener({"listen", "--timeout", "1"});
    ASSERT_TRUE(listener.WaitForStderr("listening on", kWait));
    for (int i = 0; i < 3; ++i) {
        // Each gap is shorter than the timeout, their sum is longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // One deadline for the whole run would pass at 1000 ms, before the third notice at about
        // 1500 ms; the session numbers show that none was lost or reordered.
        Send(Notice(32977, 8, static_cast<uint32_t>(i), 0, 0));
    }
    ToolResult run = listener.Finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              "notice message=32977 code=8 session=0\n"
              "notice message=32977 code=8 session=1\n"
              "notice message=32977 code=8 session=2\n");
}

TEST_F(ListenTest, LeftoverSocketFileIsReplacedButALiveListenerIsNot) {
#ifndef _WIN32
    // A socket file that nobody listens on any more, as a listener that was killed leaves it
    // (a pipe goes with its server: Windows has nothing left over).
    ASSERT_TRUE(LeaveStaleSocket(SocketPath()));
    ASSERT_TRUE(SocketExists());
    const std::string refused = "another listener is bound to " + SocketPath();
#else
    const std::string refused = "another listener serves the notice pipe";
#endif

    ToolProcess first({"listen", "--count", "1", "--timeout", "10"});
    // The second listener may start only once the first is serving, or the two would race for the
    // address and either could be refused.
    ASSERT_TRUE(first.WaitForStderr("listening on", kWait));
    ToolResult second = RunTool({"listen", "--count", "1", "--timeout", "10"});
    EXPECT_EQ(second.status, 69);
    EXPECT_EQ(second.err, "kvconfig: " + refused + "\n");
    Send(Notice(32977, 8, 1, 0, 0));
    ToolResult run = first.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "notice message=32977 code=8 session=1\n");
    EXPECT_FALSE(SocketExists()) << "the refused listener must not remove the live one's file";
}

// On Windows the one stop a console program gets is the console's Ctrl+C (SIGINT here).
TEST_F(ListenTest, TerminationSignalEndsItCleanly) {
#ifdef _WIN32
    const int signals[] = {SIGINT};
#else
    const int signals[] = {SIGTERM, SIGINT};
#endif
    for (int signal_number : signals) {
        SCOPED_TRACE(signal_number);
        // No count or timeout is asked for, which leaves the end to the signal.
        ToolProcess listener({"listen"});
        ASSERT_TRUE(listener.WaitForStderr("listening on", kWait));
        listener.Signal(signal_number);
        ToolResult run = listener.Finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(SocketExists());
    }
}

TEST_F(ListenTest, SocketFolderFallsBackToXdgRuntimeDirThenAFolderOfTheUsersOwn) {
#ifdef _WIN32
    KVTEST_LINUX_ONLY("the socket's folder; Windows serves the named pipe");
#else
    ScratchDir runtime;
    ToolProcess listener(
        {"listen", "--count", "1", "--timeout", "10"}, "",
        {{"KVCONFIG_PIPE_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.Path()}});
    const std::string path = NoticeAddress(runtime.Path());
    ASSERT_TRUE(listener.WaitForStderr("listening on " + path + "\n", kWait));
    EXPECT_TRUE(SendNotice(path, Notice(32977, 8, 1, 0, 0)));
    EXPECT_EQ(listener.Finish().out, "notice message=32977 code=8 session=1\n");

    // Then a folder of the user's own in the temporary folder.
    ScratchDir tmp;
    // With both variables taken away the folder comes from TMPDIR and the user id: for id 1000 the
    // socket lies in kvconfig-1000 below tmp.
    ToolProcess in_tmp({"listen", "--timeout", "0.1"}, "",
                       {{"KVCONFIG_PIPE_DIR", std::nullopt},
                        {"XDG_RUNTIME_DIR", std::nullopt},
                        {"TMPDIR", tmp.Path()}});
    EXPECT_TRUE(in_tmp.WaitForStderr(
        "listening on " + NoticeAddress(tmp.Path() + "/kvconfig-" + std::to_string(UserId())),
        kWait));
    in_tmp.Finish();
#endif
}

}  // namespace
}  // namespace kvtest
