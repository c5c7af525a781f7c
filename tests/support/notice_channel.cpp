#include "support/notice_channel.h"

#ifdef _WIN32
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#else
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#endif

namespace kvtest {

#ifdef _WIN32

// A thread serves the pipe: one instance waits for a poster at any time, the next one is made
// as soon as a poster connects, so that posters one after another are read in their order.
// Each connection carries one message.
class NoticeChannel::Server {
public:
    explicit Server(const std::string& name)
        : m_name(L"\\\\.\\pipe\\" + std::wstring(name.begin(), name.end())),
          m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_connected(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          m_read(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // The first instance: another listener on the same pipe makes this one unbound.
        platform::UniqueHandle first = NewInstance(FILE_FLAG_FIRST_PIPE_INSTANCE);
        m_bound = first.Valid() && m_stop && m_connected && m_read;
        if (m_bound)
            m_thread =
                std::thread([this, pipe = std::move(first)]() mutable { Serve(std::move(pipe)); });
    }
    ~Server() {
        if (m_thread.joinable()) {
            SetEvent(m_stop.Get());
            m_thread.join();
        }
    }

    bool Bound() const { return m_bound; }

    std::optional<std::string> Receive(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // A poster that cannot connect waits for the pipe for a moment; past that nothing
        // more can come of a post made before the call.
        const auto latest = deadline + std::chrono::seconds(5);
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (!m_messages.empty()) {
                std::string message = std::move(m_messages.front());
                m_messages.pop_front();
                return message;
            }
            const auto now = std::chrono::steady_clock::now();
            if (!m_bound || (now >= deadline && Settled()) || now >= latest)
                return std::nullopt;
            m_changed.wait_for(lock, std::chrono::milliseconds(5));
        }
    }

private:
    platform::UniqueHandle NewInstance(DWORD flags = 0) {
        return platform::UniqueHandle(
            CreateNamedPipeW(m_name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | flags,
                             PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                             PIPE_UNLIMITED_INSTANCES, 0, 4096, 0, nullptr));
    }

    // Under the lock: every poster that connected so far has been read. The thread waits on
    // an instance nobody has connected to. The connection's event alone does not tell: under
    // Wine it may be set a moment after the poster's open has returned, so the instance itself
    // is asked whether it still only listens.
    bool Settled() const {
        if (m_waitingOn == nullptr || WaitForSingleObject(m_connected.Get(), 0) == WAIT_OBJECT_0)
            return false;
        DWORD available = 0;
        if (PeekNamedPipe(m_waitingOn, nullptr, 0, nullptr, &available, nullptr))
            return false;  // a poster is connected
        // Windows says a listening instance is in a bad state for a peek, or listening.
        const DWORD error = GetLastError();
        return error == ERROR_BAD_PIPE || error == ERROR_PIPE_LISTENING;
    }

    // Waits for event or the stop; false on the stop. waitingOn: the instance whose connection
    // the thread waits for, if it waits for one.
    bool Await(HANDLE event, HANDLE waitingOn) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_waitingOn = waitingOn;
        }
        m_changed.notify_all();
        HANDLE events[] = {event, m_stop.Get()};
        const DWORD woke = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waitingOn = nullptr;
        return woke == WAIT_OBJECT_0;
    }

    void Serve(platform::UniqueHandle pipe) {
        for (;;) {
            ResetEvent(m_connected.Get());
            OVERLAPPED connect{};
            connect.hEvent = m_connected.Get();
            if (!ConnectNamedPipe(pipe.Get(), &connect)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_PENDING) {
                    DWORD ignored = 0;
                    if (!Await(m_connected.Get(), pipe.Get())) {
                        CancelIo(pipe.Get());
                        GetOverlappedResult(pipe.Get(), &connect, &ignored, TRUE);
                        return;
                    }
                    GetOverlappedResult(pipe.Get(), &connect, &ignored, FALSE);
                } else if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
                    return;
                }
            }
            // The next poster finds the next instance while this one is read.
            platform::UniqueHandle next = NewInstance();
            std::optional<std::string> message = ReadOne(pipe.Get());
            if (!message)
                return;  // stopped
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_messages.push_back(std::move(*message));
            }
            m_changed.notify_all();
            DisconnectNamedPipe(pipe.Get());
            if (!next)
                return;
            pipe = std::move(next);
        }
    }

    // The message of a connected poster (empty when it wrote none); nothing on the stop.
    std::optional<std::string> ReadOne(HANDLE pipe) {
        char buffer[256];
        ResetEvent(m_read.Get());
        OVERLAPPED read{};
        read.hEvent = m_read.Get();
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof(buffer), &got, &read)) {
            if (GetLastError() != ERROR_IO_PENDING)
                return std::string();
            if (!Await(m_read.Get(), nullptr)) {
                CancelIo(pipe);
                GetOverlappedResult(pipe, &read, &got, TRUE);
                return std::nullopt;
            }
            if (!GetOverlappedResult(pipe, &read, &got, FALSE))
                return std::string();
        }
        return std::string(buffer, got);
    }

    std::wstring m_name;
    platform::UniqueHandle m_stop;
    platform::UniqueHandle m_connected;
    platform::UniqueHandle m_read;
    bool m_bound = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_messages;
    HANDLE m_waitingOn = nullptr;  // the listening instance, under the lock
};

#else

// A datagram socket bound at folder/name; unlinked again at the end.
class NoticeChannel::Server {
public:
    explicit Server(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        m_bound =
            m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Server() {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
    }

    bool Bound() const { return m_bound; }

    // A datagram sent before the call is already queued: the wait can be 0.
    std::optional<std::string> Receive(int timeoutMs) {
        pollfd ready{m_fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0)
            return std::nullopt;
        char buffer[256];
        const ssize_t got = recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bound = false;
};

#endif

NoticeChannel::NoticeChannel(const std::string& folder, const std::string& name)
#ifdef _WIN32
    : m_server(std::make_unique<Server>(name)) {
    (void)folder;
}
#else
    : m_server(std::make_unique<Server>(folder + "/" + name)) {
}
#endif

NoticeChannel::~NoticeChannel() = default;

bool NoticeChannel::Bound() const {
    return m_server->Bound();
}

std::optional<std::string> NoticeChannel::Receive(int timeoutMs) {
    return m_server->Receive(timeoutMs);
}

}  // namespace kvtest
