// A reader at a FIFO's end, there before any writer comes: what the writers send is gathered on
// a thread of its own until a writer has come and gone.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kvtest {

class FifoReader {
public:
    // The end is open when the constructor returns: a writer that will not wait for a reader
    // finds one.
    explicit FifoReader(const std::string& fifo)
        : m_fd(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          m_thread([this]() { Gather(); }) {}
    ~FifoReader() { Finish(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool Open() const { return m_fd >= 0; }

    // Waits (at most ten seconds) for the writer to have finished; what it sent.
    const std::string& Finish() {
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
        return m_received;
    }

private:
    // A FIFO without a writer reads as its end: before any writer has come that only means
    // waiting on.
    void Gather() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_fd >= 0 && std::chrono::steady_clock::now() < until) {
            pollfd entry{m_fd, POLLIN, 0};
            poll(&entry, 1, 10);
            char buffer[4096];
            const ssize_t n = read(m_fd, buffer, sizeof(buffer));
            if (n > 0)
                m_received.append(buffer, static_cast<size_t>(n));
            else if (n == 0 && !m_received.empty())
                return;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    int m_fd;
    std::string m_received;
    std::thread m_thread;
};

}  // namespace kvtest
