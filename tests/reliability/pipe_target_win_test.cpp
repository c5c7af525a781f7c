// Windows: a named pipe given as the target, the Windows form of a FIFO. Served, it gets the
// document written into it, as a FIFO's reader does; with no one serving it, the save fails at
// once instead of waiting, and the log names the path, the step and the reason.
// (special_target_test.cpp: the FIFOs and devices of Linux.)
#ifdef _WIN32
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "reliability/caller_file_fixture.h"
#include "reliability/reliability_support.h"

namespace {

// A pipe of the test's own name.
std::string PipeName(const char* what) {
    return "\\\\.\\pipe\\kvtest-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId());
}

// Serves a named pipe from a thread: every client's bytes, gathered until Finish.
class PipeReader {
public:
    explicit PipeReader(const std::string& name) : m_name(kvtest_windows::Wide(name.c_str())) {
        m_instance.Reset(MakeInstance());
        if (m_instance)
            m_thread = std::thread([this] { Serve(); });
    }
    ~PipeReader() { Finish(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool Open() const { return m_thread.joinable(); }

    // Stops serving (a client of its own ends the wait for the next one) and gives the bytes.
    std::string Finish() {
        if (m_thread.joinable()) {
            m_stop = true;
            platform::UniqueHandle wake(
                CreateFileW(m_name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            wake.Reset();
            m_thread.join();
        }
        return m_received;
    }

private:
    HANDLE MakeInstance() const {
        return CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, 0, 65536, 0, nullptr);
    }
    void Serve() {
        while (m_instance) {
            const bool connected = ConnectNamedPipe(m_instance.Get(), nullptr) ||
                                   GetLastError() == ERROR_PIPE_CONNECTED;
            if (m_stop)
                return;
            char chunk[4096];
            DWORD got = 0;
            while (connected && ReadFile(m_instance.Get(), chunk, sizeof chunk, &got, nullptr) &&
                   got > 0)
                m_received.append(chunk, got);
            DisconnectNamedPipe(m_instance.Get());
        }
    }

    std::wstring m_name;
    platform::UniqueHandle m_instance;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::string m_received;
};

TEST_F(CallerFileTest, AListToANamedPipeReachesTheReader) {
    const std::string pipe = PipeName("list");
    PipeReader reader(pipe);
    ASSERT_TRUE(reader.Open());
    const kvrel::ToolRun run = Tool({"plr-list", pipe, "a;b"});
    const std::string received = reader.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err << Log();
    EXPECT_TRUE(kvrel::Contains(received, "<![CDATA[a;b]]>")) << received;
    EXPECT_TRUE(kvrel::Contains(received, "</tallowin_configuration>")) << received;
}

TEST_F(CallerFileTest, ANamedPipeWithoutAServerIsLoggedWithItsStepAndReason) {
    const std::string pipe = PipeName("nobody");
    std::filesystem::remove(dir.File("KV_CONFIGD.log"));
    const kvrel::ToolRun run = Tool({"plr-list", pipe, "a;b"});
    EXPECT_NE(run.exitCode, 0);
    const std::string log = Log();
    EXPECT_TRUE(kvrel::Contains(log, "Could not save " + pipe + ": open: File not found (2)."))
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
#endif  // _WIN32
