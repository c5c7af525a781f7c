// The change notice on Windows: the exact message a pipe server reads, and a quiet failure when
// no one serves the pipe or the name is not a local pipe's.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\kvtest-notice";

// One instance of the pipe; Read waits for a client and returns what it wrote.
class PipeServer {
public:
    PipeServer()
        : m_pipe(CreateNamedPipeW(kPipe, PIPE_ACCESS_INBOUND,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096,
                                  0, nullptr)) {}
    bool Valid() const { return m_pipe.Valid(); }
    std::string Read() {
        // A client may have come, written and gone before this call: its message is still
        // there to read.
        if (!ConnectNamedPipe(m_pipe.Get(), nullptr) && GetLastError() != ERROR_PIPE_CONNECTED &&
            GetLastError() != ERROR_NO_DATA)
            return "(no client: error " + std::to_string(GetLastError()) + ")";
        char buffer[256];
        DWORD got = 0;
        std::string message;
        if (ReadFile(m_pipe.Get(), buffer, sizeof(buffer), &got, nullptr))
            message.assign(buffer, got);
        DisconnectNamedPipe(m_pipe.Get());
        return message;
    }

private:
    platform::UniqueHandle m_pipe;
};

TEST(NoticePipe, TheServerReadsTheTwentyFourLittleEndianBytes) {
    PipeServer server;
    ASSERT_TRUE(server.Valid());
    std::string message;
    std::thread reader([&] { message = server.Read(); });
    BOOL posted =
        MsgPipe_PostMessage(kPipe, 32977, 8, 0x01020304, 0x1122334455667788ull, 0xA0B0C0D0);
    reader.join();
    EXPECT_TRUE(posted);
    const std::string expected(
        "\xD1\x80\x00\x00"
        "\x08\x00\x00\x00"
        "\x04\x03\x02\x01"
        "\x88\x77\x66\x55\x44\x33\x22\x11"
        "\xD0\xC0\xB0\xA0",
        24);
    EXPECT_EQ(message, expected);
}

TEST(NoticePipe, FailsQuietlyWithoutAServerOrAPipeName) {
    kvtest::ScratchDir dir;
    const std::u16string file = kvtest::U16(dir.File("not-a-pipe"));
    struct Case {
        const char* what;
        const char16_t* name;
    } cases[] = {
        {"nobody serves the pipe", kPipe},
        {"a file name", file.c_str()},
        {"a remote pipe", u"\\\\server\\pipe\\kvtest-notice"},
        {"the pipe folder itself", u"\\\\.\\pipe\\"},
        {"null", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD started = GetTickCount();
        EXPECT_FALSE(MsgPipe_PostMessage(c.name, 32977, 8, 1, 0, 0));
        EXPECT_LT(GetTickCount() - started, 2000u);
    }
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);  // nothing written
}

}  // namespace
