/*
 * Runs a command in a forked child and turns its exit status, wall time, peak memory and printed
 * text into a ChildRun. The child's stdout and stderr share one in-memory file, which the parent
 * reads once the child has ended. A step_ns line in that text, printed by ReportStep inside the
 * child, replaces the wall time as the step's duration.
 */
#include "child_process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvbench {

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            close(fd);
    }
};

[[noreturn]] void ExecChild(const std::vector<std::string>& argv, const Environment& env, int out) {
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0)
        dup2(null, STDIN_FILENO);
    for (const auto& [name, value] : env) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    // _exit leaves alone the stdio buffers that fork copied from the parent; exit would flush the
    // parent's pending text into the child's output.
    _exit(127);
}

double StepFrom(const std::string& out) {
    // The last step_ns wins, and 8 is the length of that prefix: "step_ns=2500000" gives 0.0025
    // seconds. The -1 for no match makes RunChild fall back to the wall time.
    const size_t at = out.rfind("step_ns=");
    if (at == std::string::npos)
        return -1;
    return std::strtod(out.c_str() + at + 8, nullptr) / 1e9;
}

}  // namespace

int64_t NowNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void ReportStep(int64_t nanoseconds) {
    std::printf("step_ns=%lld\n", static_cast<long long>(nanoseconds));
    std::fflush(stdout);
}

// The output goes to an anonymous file, not a pipe: a child that leaves a daemon behind (Wine's
// server) must not keep the run waiting for the daemon's end.
ChildRun RunChild(const std::vector<std::string>& argv, const Environment& env) {
    ChildRun run;
    if (argv.empty())
        return run;
    // MFD_CLOEXEC closes this descriptor on exec, while the dup2 copies on stdout and stderr stay
    // open in the command.
    Fd output{memfd_create("kvbench-child", MFD_CLOEXEC)};
    if (output.fd < 0)
        return run;
    const int64_t start = NowNs();
    pid_t pid = fork();
    if (pid < 0)
        return run;
    if (pid == 0)
        ExecChild(argv, env, output.fd);
    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof(usage));
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = static_cast<double>(NowNs() - start) / 1e9;
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.ok = run.status == 0;
    // Parent and child share one file offset, which the child's writes have moved to the end;
    // without the rewind nothing would be read.
    lseek(output.fd, 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
        ssize_t got = read(output.fd, buffer, sizeof(buffer));
        if (got > 0)
            run.out.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    const double step = StepFrom(run.out);
    run.stepSeconds = step >= 0 ? step : run.wallSeconds;
    return run;
}

}  // namespace kvbench
