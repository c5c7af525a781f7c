// Linux: the other process is a forked child.
#include <sys/wait.h>
#include <unistd.h>

#include "other_process.h"
#include "support/child_process.h"

namespace kvtest {

namespace {

// The constructor forks the children, each of which blocks on reading a pipe. Go() closes the
// parent's ends, so the reads meet end of file and the children begin together. Ended() collects
// exit codes without blocking, and the destructor uses both, so that no started child is left
// waiting or unreaped.
int g_number = 0;  // in a child of OtherProcesses: its number

}  // namespace

int InOtherProcess(const char* name) {
    const OtherProcessBody body = FindOtherProcessBody(name);
    return body == nullptr ? -1 : InChild(body);
}

// The start line is a pipe that every child reads until the parent closes it.
struct OtherProcesses::Children {
    int line[2] = {-1, -1};
    std::vector<pid_t> pids;
    std::vector<int> results;  // -2 while a child runs
    bool started = false;
};

OtherProcesses::OtherProcesses(const char* name, int count) : m_children(new Children) {
    const OtherProcessBody body = FindOtherProcessBody(name);
    m_children->started = body != nullptr && pipe(m_children->line) == 0;
    for (int number = 0; m_children->started && number < count; ++number) {
        const pid_t pid = fork();
        if (pid == 0) {
            // The child's inherited copy of the write end would keep the pipe open, and its own
            // read below would never see end of file.
            close(m_children->line[1]);
            char go;
            if (read(m_children->line[0], &go, 1) != 0)
                _exit(98);
            g_number = number;
            int rc = 99;
            try {
                rc = body();
            } catch (...) {
            }
            // _exit skips the exit handlers and stdio buffers inherited from the parent. A body
            // that throws ends with 99.
            _exit(rc);
        }
        m_children->started = pid > 0;
        if (pid > 0) {
            m_children->pids.push_back(pid);
            m_children->results.push_back(-2);
        }
    }
}

OtherProcesses::~OtherProcesses() {
    Go();
    std::vector<int> results;
    while (!Ended(results))
        usleep(1000);
}

bool OtherProcesses::Started() const {
    return m_children->started;
}

void OtherProcesses::Go() {
    for (int& end : m_children->line) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

bool OtherProcesses::Ended(std::vector<int>& results) {
    bool all = true;
    for (size_t i = 0; i < m_children->pids.size(); ++i) {
        int status = 0;
        // Only a child still marked -2 is waited for, since a reaped pid cannot be waited for
        // again.
        if (m_children->results[i] == -2 &&
            waitpid(m_children->pids[i], &status, WNOHANG) == m_children->pids[i])
            m_children->results[i] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        all = all && m_children->results[i] != -2;
    }
    results = m_children->results;
    return all;
}

int OtherProcessNumber() {
    return g_number;
}

}  // namespace kvtest
