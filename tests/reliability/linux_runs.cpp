/*
 * Runs the built tool as a child process and turns the way it ends into a ToolRun. The public
 * calls fill a ChildSetup, RunChild makes one pipe for each output stream, and Spawn starts the
 * child by posix_spawn or by fork. The parent then drains both pipes before it reaps the child.
 * StartTool uses Spawn too but hands back the pid at once. IntegrityCheck stands apart: it opens a
 * store through SQLite itself.
 */
#include "reliability/linux_runs.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

extern char** environ;

namespace kvrel {

namespace {

// The environment of this process with env applied, as "NAME=value" strings.
std::vector<std::string> ChildEnvironment(const Env& env) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        // A name that env mentions is left out here even when it is kUnset, so the second loop
        // either gives the new value or leaves the variable absent.
        if (env.count(name) == 0)
            result.push_back(text);
    }
    for (const auto& [name, value] : env) {
        if (value != kUnset)
            result.push_back(name + "=" + value);
    }
    return result;
}

// The pointers lead into the strings' own buffers, so texts must stay alive and unchanged until
// the child has started. The closing nullptr ends the array for execve and posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The defaults ask for nothing special, which sends Spawn down the posix_spawn path. A limit of 0
// is a real limit, and uid and gid count only when asUser is set.
struct ChildSetup {
    long long fileSizeLimit = -1;  // none when negative
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// fork and exec instead of posix_spawn when the child needs a file size limit or another user;
// only async-signal-safe calls between the two.
pid_t ForkWithSetup(std::vector<char*>& argv, std::vector<char*>& envp, int outFd, int errFd,
                    const ChildSetup& setup) {
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setup.fileSizeLimit >= 0) {
            rlimit limit;
            limit.rlim_cur = static_cast<rlim_t>(setup.fileSizeLimit);
            // The hard limit is lowered too, so an unprivileged tool cannot raise it again.
            limit.rlim_max = static_cast<rlim_t>(setup.fileSizeLimit);
            // An ignored signal stays ignored across execve; otherwise the first write past the
            // limit would kill the tool instead of failing.
            signal(SIGXFSZ, SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(127);
        }
        // The groups go first and the uid last, because after setuid the process may no longer
        // have the right to change its groups.
        if (setup.asUser &&
            (setgroups(0, nullptr) != 0 || setgid(setup.gid) != 0 || setuid(setup.uid) != 0))
            _exit(127);
        // The copies that dup2 makes stay open across execve, while the close-on-exec originals
        // vanish.
        if (dup2(null, 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0)
            _exit(127);
        execve(KV_TOOL_PATH, argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and buffers copied from
        // the test process.
        _exit(127);
    }
    close(null);
    return pid;
}

pid_t Spawn(const std::vector<std::string>& args, const Env& env, int outFd, int errFd,
            const ChildSetup& setup = {}) {
    std::vector<std::string> argv{KV_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = ChildEnvironment(env);
    std::vector<char*> argvp = Pointers(argv);
    std::vector<char*> envpp = Pointers(envp);
    if (setup.fileSizeLimit >= 0 || setup.asUser)
        return ForkWithSetup(argvp, envpp, outFd, errFd, setup);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid = -1;
    // A failed posix_spawn may leave pid unspecified, so it becomes -1, as after a failed fork.
    if (posix_spawn(&pid, KV_TOOL_PATH, &actions, nullptr, argvp.data(), envpp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Decode(int status, ToolRun& run) {
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
}

}  // namespace

static ToolRun RunChild(const std::vector<std::string>& args, const Env& env,
                        const ChildSetup& setup) {
    ToolRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const pid_t pid = Spawn(args, env, out[1], err[1], setup);
    // While the parent holds a write end, read never reports the end of that stream and the loop
    // below would not finish.
    close(out[1]);
    close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    // Both streams are served together: a tool blocked on a full stderr pipe would hang a parent
    // that read only stdout.
    while (pid > 0 && open > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof(buffer));
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else {
                close(fds[i].fd);
                // poll passes over a negative descriptor.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (pollfd& fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        Decode(status, run);
    return run;
}

ToolRun RunTool(const std::vector<std::string>& args, const Env& env) {
    return RunChild(args, env, {});
}

ToolRun RunToolWithFileLimit(const std::vector<std::string>& args, const Env& env,
                             long long fileSizeLimit) {
    ChildSetup setup;
    setup.fileSizeLimit = fileSizeLimit;
    return RunChild(args, env, setup);
}

ToolRun RunToolAs(const std::vector<std::string>& args, const Env& env, uid_t uid, gid_t gid) {
    ChildSetup setup;
    setup.asUser = true;
    setup.uid = uid;
    setup.gid = gid;
    return RunChild(args, env, setup);
}

bool ToolRunsAs(uid_t uid, gid_t gid) {
    // A failed setup or execve ends in 127, which counts as no.
    return RunToolAs({"--version"}, Env{}, uid, gid).exitCode == 0;
}

pid_t StartTool(const std::vector<std::string>& args, const Env& env) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = Spawn(args, env, null, null);
    close(null);
    return pid;
}

std::string IntegrityCheck(const std::string& store) {
    sqlite3* db = nullptr;
    std::string result;
    // Without SQLITE_OPEN_CREATE a missing store is an error, not a new empty database.
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        result = std::string("cannot open: ") + (db != nullptr ? sqlite3_errmsg(db) : "no memory");
    } else {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) !=
            SQLITE_OK) {
            result = std::string("cannot check: ") + sqlite3_errmsg(db);
        } else {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                result += text != nullptr ? reinterpret_cast<const char*>(text) : "";
            }
            sqlite3_finalize(statement);
        }
    }
    // Needed after a failed open as well, since SQLite usually still hands out a handle; closing
    // null does nothing.
    sqlite3_close(db);
    return result;
}

}  // namespace kvrel
