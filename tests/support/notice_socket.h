// The service's end of the change notice in the Linux build: a Unix datagram socket bound at a
// path for the object's lifetime, from which the tests take the notices the library posts.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace kvtest {

class NoticeSocket {
public:
    explicit NoticeSocket(const std::string& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof(address.sun_path) - 1);
        m_bound =
            m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~NoticeSocket() {
        if (m_fd >= 0)
            close(m_fd);
        unlink(m_path.c_str());
    }
    NoticeSocket(const NoticeSocket&) = delete;
    NoticeSocket& operator=(const NoticeSocket&) = delete;

    bool Bound() const { return m_bound; }

    // The next datagram, waiting up to timeoutMs for one (0: only one that is already there);
    // nothing when none came, the empty text when the socket was ready but gave no bytes.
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

}  // namespace kvtest
