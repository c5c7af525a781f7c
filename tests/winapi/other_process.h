// Pieces of a test that run in another process of this program, on the same registry: on Linux
// a forked child; on Windows, which cannot fork, this program started again to run only that
// piece. A piece is a function registered under a name, since a program started again cannot be
// handed a lambda.
#pragma once

#include <memory>
#include <vector>

namespace kvtest {

using OtherProcessBody = int (*)();

// Registers body under name (see KVTEST_OTHER_PROCESS_BODY); true.
bool RegisterOtherProcessBody(const char* name, OtherProcessBody body);

// The body registered under name, or null.
OtherProcessBody FindOtherProcessBody(const char* name);

// Runs the body registered under name in another process: the body's result (its exit code),
// or -1 when no body has the name or the process could not be started or did not exit normally.
int InOtherProcess(const char* name);

// Several processes of the body registered under name, running at once: each is told its number
// (0 to count - 1, OtherProcessNumber()) and waits at a start line until Go(), so that they
// begin together.
class OtherProcesses {
public:
    OtherProcesses(const char* name, int count);
    // Lets any still waiting go and waits for every process to end.
    ~OtherProcesses();
    OtherProcesses(const OtherProcesses&) = delete;
    OtherProcesses& operator=(const OtherProcesses&) = delete;

    // Every process was started.
    bool Started() const;
    void Go();
    // Whether every process has ended, without waiting; then each one's result (its exit code,
    // -1 when it did not exit normally) in results.
    bool Ended(std::vector<int>& results);

private:
    struct Children;  // the processes and the start line, as the OS has them
    std::unique_ptr<Children> m_children;
};

// In a body run by OtherProcesses: its number; 0 elsewhere.
int OtherProcessNumber();

}  // namespace kvtest

// Defines and registers a body, run by InOtherProcess("Name"):
//   KVTEST_OTHER_PROCESS_BODY(Name) { ...; return 0; }
// The name is the program's: unique across the test files of a folder.
#define KVTEST_OTHER_PROCESS_BODY(name)                  \
    int name();                                          \
    [[maybe_unused]] const bool name##Registered =       \
        ::kvtest::RegisterOtherProcessBody(#name, name); \
    int name()
