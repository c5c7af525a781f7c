// Runs a piece of a test in a child process of its own (another process on the same store).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kvtest {

// Runs body in a forked child that exits with body's result; that exit status, or -1 when the
// child did not exit normally.
inline int InChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace kvtest
