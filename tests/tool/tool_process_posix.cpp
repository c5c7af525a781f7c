// The child process on Linux: fork and exec, pipes read with poll.
#include "tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kvtest {

namespace {

// Takes the descriptor by reference and sets it to -1, so closing twice does nothing. Pump and
// Finish read -1 as "this stream is closed".
void CloseFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const ToolEnv& env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // O_CLOEXEC drops the child's copies of these ends at exec, while the dup2 copies on 0, 1 and
    // 2 survive. Otherwise the child would hold the write end of its own input and wait for an end
    // that cannot come.
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes";
        return;
    }
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken once argv_text is complete, as a later insertion could move the strings.
    for (std::string& word : argv_text)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Runs after the fork, so the test's own environment stays as it is.
        for (const auto& [name, value] : env) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process.
        _exit(127);
    }
    // With the write ends still open here, reading the child's output would not reach end of file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    m_out = out_pipe[0];
    m_err = err_pipe[0];
    // Small inputs fit in the pipe; the tests write no more than that.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = write(in_pipe[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
}

ToolProcess::~ToolProcess() {
    // Finish sets m_pid to -1 after reaping, so this handles a child that was not waited for.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    CloseFd(m_out);
    CloseFd(m_err);
}

bool ToolProcess::Pump(int timeout_ms) {
    struct pollfd fds[2];
    int count = 0;
    if (m_out >= 0)
        fds[count++] = {m_out, POLLIN, 0};
    if (m_err >= 0)
        fds[count++] = {m_err, POLLIN, 0};
    if (count == 0)
        return false;
    // A timeout also gives true: false means that both streams are closed, not that nothing
    // arrived.
    if (poll(fds, count, timeout_ms) <= 0)
        return true;
    for (int i = 0; i < count; ++i) {
        if (fds[i].revents == 0)
            continue;
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        bool is_out = fds[i].fd == m_out;
        if (n > 0)
            (is_out ? m_result.out : m_result.err).append(buffer, static_cast<size_t>(n));
        else
            CloseFd(is_out ? m_out : m_err);
    }
    return true;
}

bool ToolProcess::WaitForStderr(const std::string& text, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (m_result.err.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // Pump collects standard output too, so a child that fills that pipe is not stuck while
        // the test waits for standard error.
        if (left <= 0 || !Pump(static_cast<int>(left)))
            return m_result.err.find(text) != std::string::npos;
    }
    return true;
}

void ToolProcess::Signal(int signal) {
    if (m_pid > 0)
        kill(m_pid, signal);
}

ToolResult ToolProcess::Finish(int timeout_ms) {
    // Reads until the child has ended and its streams are drained. A grandchild that lives on
    // with the streams open (as Wine's server does) does not hold this up.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    bool ended = false;
    while (!ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms";
            kill(m_pid, SIGKILL);
        }
        // Reading between the checks keeps a child from blocking on a full pipe, and 20 ms bounds
        // the delay before the next waitpid.
        Pump(20);
        ended = waitpid(m_pid, &status, WNOHANG) == m_pid;
    }
    m_pid = -1;
    while (m_out >= 0 || m_err >= 0) {
        size_t before = m_result.out.size() + m_result.err.size();
        // Stops at the first pass that adds no bytes, even if a grandchild still holds a stream
        // open.
        if (!Pump(0) || m_result.out.size() + m_result.err.size() == before)
            break;
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    m_result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    CloseFd(m_out);
    CloseFd(m_err);
    return m_result;
}

}  // namespace kvtest
