// listen: binds the change-notice socket, prints one line per 24-byte notice, ends after its
// count or its timeout, and removes its socket file.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const char kSocketName[] = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
const int kWait = 10000;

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

sockaddr_un Address(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

class ListenTest : public StoreTest {
protected:
    std::string SocketPath() const { return store.Dir().File(kSocketName); }
    bool SocketExists() const {
        struct stat st;
        return stat(SocketPath().c_str(), &st) == 0;
    }
    void Send(const std::string& bytes) {
        int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = Address(SocketPath());
        EXPECT_EQ(sendto(fd, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(bytes.size()));
        close(fd);
    }
};

TEST_F(ListenTest, PrintsEachNoticeAndEndsAfterItsCount) {
    ToolProcess listener({"listen", "--count", "3", "--timeout", "10"});
    ASSERT_TRUE(listener.WaitForStderr("listening on " + SocketPath() + "\n", kWait));
    Send(Notice(32977, 8, 1, 0, 0));
    Send(std::string(23, 'x'));  // not a notice: reported and not counted
    Send(Notice(32977, 26, 7, 0x1122334455667788ull, 0xAABBCCDD));
    Send(Notice(0xFFFFFFFF, 0, 0xFFFFFFFE, 0, 0));
    ToolResult run = listener.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "notice message=32977 code=8 session=1\n"
              "notice message=32977 code=26 session=7\n"
              "notice message=4294967295 code=0 session=4294967294\n");
    EXPECT_NE(run.err.find("ignored a datagram of 23 bytes"), std::string::npos) << run.err;
    EXPECT_FALSE(SocketExists());
}

TEST_F(ListenTest, TimeoutEndsTheWaitAndReportsAShortCount) {
    auto start = std::chrono::steady_clock::now();
    ToolResult quiet = RunTool({"listen", "--timeout", "0.3"});
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 5.0);
    EXPECT_FALSE(SocketExists());

    ToolResult short_count = RunTool({"listen", "--count", "2", "--timeout=0.2"});
    EXPECT_EQ(short_count.status, 75);
    EXPECT_NE(short_count.err.find("kvconfig: 0 of 2 notices arrived\n"), std::string::npos)
        << short_count.err;
}

TEST_F(ListenTest, TimeoutRestartsWithEveryNotice) {
    ToolProcess listener({"listen", "--timeout", "1"});
    ASSERT_TRUE(listener.WaitForStderr("listening on", kWait));
    for (int i = 0; i < 3; ++i) {
        usleep(500 * 1000);  // each gap is shorter than the timeout, their sum is longer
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
    // A socket file that nobody listens on any more, as a listener that was killed leaves it.
    int stale = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = Address(SocketPath());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(stale);
    ASSERT_TRUE(SocketExists());

    ToolProcess first({"listen", "--count", "1", "--timeout", "10"});
    ASSERT_TRUE(first.WaitForStderr("listening on", kWait));
    ToolResult second = RunTool({"listen", "--count", "1", "--timeout", "10"});
    EXPECT_EQ(second.status, 69);
    EXPECT_EQ(second.err, "kvconfig: another listener is bound to " + SocketPath() + "\n");
    Send(Notice(32977, 8, 1, 0, 0));
    ToolResult run = first.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "notice message=32977 code=8 session=1\n");
    EXPECT_FALSE(SocketExists()) << "the refused listener must not remove the live one's file";
}

TEST_F(ListenTest, TerminationSignalEndsItCleanly) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        ToolProcess listener({"listen"});
        ASSERT_TRUE(listener.WaitForStderr("listening on", kWait));
        listener.Signal(signal_number);
        ToolResult run = listener.Finish();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(SocketExists());
    }
}

TEST_F(ListenTest, SocketFolderFallsBackToXdgRuntimeDirThenAFolderOfTheUsersOwn) {
    ScratchDir runtime;
    ToolProcess listener(
        {"listen", "--count", "1", "--timeout", "10"}, "",
        {{"KVCONFIG_PIPE_DIR", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.Path()}});
    const std::string path = runtime.Path() + "/" + kSocketName;
    ASSERT_TRUE(listener.WaitForStderr("listening on " + path + "\n", kWait));
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address = Address(path);
    std::string notice = Notice(32977, 8, 1, 0, 0);
    sendto(fd, notice.data(), notice.size(), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
    close(fd);
    EXPECT_EQ(listener.Finish().out, "notice message=32977 code=8 session=1\n");

    // Then a folder of the user's own in the temporary folder.
    ScratchDir tmp;
    ToolProcess in_tmp({"listen", "--timeout", "0.1"}, "",
                       {{"KVCONFIG_PIPE_DIR", std::nullopt},
                        {"XDG_RUNTIME_DIR", std::nullopt},
                        {"TMPDIR", tmp.Path()}});
    EXPECT_TRUE(in_tmp.WaitForStderr(
        "listening on " + tmp.Path() + "/kvconfig-" + std::to_string(geteuid()) + "/" + kSocketName,
        kWait));
    in_tmp.Finish();
}

}  // namespace
}  // namespace kvtest
