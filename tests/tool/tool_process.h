// Runs the built kvconfig tool as a child process: its arguments, standard input and extra
// environment; its exit status, standard output and standard error. The child inherits this
// process's environment, so a kvtest::ScratchStore points it at the test's own store.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kvtest {

struct ToolResult {
    int status = -1;  // the exit status; 128 + N when signal N ended it
    std::string out;
    std::string err;
};

// Environment changes for the child: a value sets the variable, nullopt removes it.
using ToolEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

class ToolProcess {
public:
    // The kvconfig tool under test.
    ToolProcess(const std::vector<std::string>& args, const std::string& input = std::string(),
                const ToolEnv& env = {});
    // Any other program (a peer to test against), by its path.
    ToolProcess(const std::string& program, const std::vector<std::string>& args,
                const std::string& input, const ToolEnv& env);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Waits until the child's standard error holds text; false after timeout_ms or when the
    // child ended first.
    bool WaitForStderr(const std::string& text, int timeout_ms);
    // Sends a signal to the child. Windows has one form of SIGINT, the console's Ctrl+C; any
    // other signal ends the child there with 128 + signal.
    void Signal(int signal);
    // Waits for the child to end (killing it after timeout_ms) and gives what it left.
    ToolResult Finish(int timeout_ms = 60000);

private:
#ifdef _WIN32
    struct Child;  // the process, its pipes and their readers
    std::unique_ptr<Child> m_child;
#else
    bool Pump(int timeout_ms);  // reads what is there; false when both streams are closed

    int m_pid = -1;
    int m_out = -1;
    int m_err = -1;
#endif
    ToolResult m_result;
};

// Runs the tool to its end.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& input = std::string(),
                   const ToolEnv& env = {});

// Runs another program to its end (five minutes at most).
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ToolEnv& env = {});

// Runs a program to its end (killed after timeout_ms). A run that Wine could not start (the
// child ended with STATUS_DLL_INIT_FAILED before it wrote anything, which a loaded machine now
// and then gives) is made again, three starts at most, and says so on stderr.
ToolResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input, const ToolEnv& env, int timeout_ms);

// The words of a command line split at blanks, for readability in tables ("reg export -").
std::vector<std::string> Words(const std::string& line);

}  // namespace kvtest
