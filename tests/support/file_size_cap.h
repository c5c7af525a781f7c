// The files this process writes held to a size, as a full disk holds them: a write past it fails
// (EFBIG) rather than stopping the process with SIGXFSZ. For the forked children of a test.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

namespace kvtest {

class FileSizeCap {
public:
    // Caps the files written at the size of `path` now plus `room` bytes; false when it can't.
    bool Set(const std::string& path, rlim_t room) {
        struct stat st;
        rlimit limit;
        if (stat(path.c_str(), &st) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        m_before = limit.rlim_cur;
        signal(SIGXFSZ, SIG_IGN);
        limit.rlim_cur = static_cast<rlim_t>(st.st_size) + room;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

    // Back to the limit before Set.
    bool Lift() {
        rlimit limit;
        if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
            return false;
        limit.rlim_cur = m_before;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }

private:
    rlim_t m_before = RLIM_INFINITY;
};

}  // namespace kvtest
