// An owned file descriptor: closed when the object goes away.
#pragma once

#include <unistd.h>

namespace utilsdll {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0)
            close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Close();
            m_fd = other.Release();
        }
        return *this;
    }

    int Get() const { return m_fd; }
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes now, reporting whether that worked (a write can fail at close).
    bool Close() {
        int fd = Release();
        return fd < 0 || close(fd) == 0;
    }

private:
    int m_fd;
};

}  // namespace utilsdll
