#include "other_process.h"

#include <map>
#include <string>

#ifdef _WIN32
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#endif

namespace kvtest {

namespace {

std::map<std::string, OtherProcessBody>& Bodies() {
    static std::map<std::string, OtherProcessBody> bodies;
    return bodies;
}

}  // namespace

bool RegisterOtherProcessBody(const char* name, OtherProcessBody body) {
    Bodies()[name] = body;
    return true;
}

OtherProcessBody FindOtherProcessBody(const char* name) {
    auto found = Bodies().find(name);
    return found == Bodies().end() ? nullptr : found->second;
}

#ifdef _WIN32
namespace {

// The variables that name the body to the program started again, its number, and the event
// that is its start line.
constexpr char kBodyVariable[] = "KVTEST_OTHER_PROCESS_BODY";
constexpr char kNumberVariable[] = "KVTEST_OTHER_PROCESS_NUMBER";
constexpr char kStartVariable[] = "KVTEST_OTHER_PROCESS_START";

std::string Variable(const char* name) {
    char value[128];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// This program again, running only the disabled test below, which runs the body named in the
// environment that the new process inherits: its process handle, or none.
platform::UniqueHandle StartSelf(const char* name, int number, const std::string& start) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return platform::UniqueHandle();
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=OtherProcess.DISABLED_RunsTheNamedBody"
                           L" --gtest_also_run_disabled_tests --gtest_brief=1";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableA(kBodyVariable, name);
    SetEnvironmentVariableA(kNumberVariable, std::to_string(number).c_str());
    SetEnvironmentVariableA(kStartVariable, start.empty() ? nullptr : start.c_str());
    const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableA(kBodyVariable, nullptr);
    SetEnvironmentVariableA(kNumberVariable, nullptr);
    SetEnvironmentVariableA(kStartVariable, nullptr);
    if (!started)
        return platform::UniqueHandle();
    CloseHandle(process.hThread);
    return platform::UniqueHandle(process.hProcess);
}

// The exit code of an ended process; -1 when it cannot be read.
int ExitCodeOf(HANDLE process) {
    DWORD code = 0;
    return GetExitCodeProcess(process, &code) ? static_cast<int>(code) : -1;
}

}  // namespace

int InOtherProcess(const char* name) {
    if (FindOtherProcessBody(name) == nullptr)
        return -1;
    platform::UniqueHandle child = StartSelf(name, 0, std::string());
    if (!child || WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0)
        return -1;
    return ExitCodeOf(child.Get());
}

// The start line is an event of this process's own name that every child waits for.
struct OtherProcesses::Children {
    platform::UniqueHandle start;
    std::vector<platform::UniqueHandle> processes;
    bool started = false;
};

OtherProcesses::OtherProcesses(const char* name, int count) : m_children(new Children) {
    static std::atomic<unsigned> serial{0};
    const std::string start = "Local\\kvtest-start-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(serial++);
    m_children->start.Reset(CreateEventA(nullptr, TRUE, FALSE, start.c_str()));
    m_children->started = m_children->start && FindOtherProcessBody(name) != nullptr;
    for (int number = 0; m_children->started && number < count; ++number) {
        m_children->processes.push_back(StartSelf(name, number, start));
        m_children->started = static_cast<bool>(m_children->processes.back());
    }
}

OtherProcesses::~OtherProcesses() {
    Go();
    for (const platform::UniqueHandle& process : m_children->processes) {
        if (process)
            WaitForSingleObject(process.Get(), INFINITE);
    }
}

bool OtherProcesses::Started() const {
    return m_children->started;
}

void OtherProcesses::Go() {
    if (m_children->start)
        SetEvent(m_children->start.Get());
}

bool OtherProcesses::Ended(std::vector<int>& results) {
    results.clear();
    for (const platform::UniqueHandle& process : m_children->processes) {
        if (!process) {
            results.push_back(-1);
            continue;
        }
        if (WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0)
            return false;
        results.push_back(ExitCodeOf(process.Get()));
    }
    return true;
}

int OtherProcessNumber() {
    return std::atoi(Variable(kNumberVariable).c_str());
}

// In the process StartSelf started: the body's result is the process's exit code. A body of a
// group waits at the start line first (a minute at most).
TEST(OtherProcess, DISABLED_RunsTheNamedBody) {
    const std::string name = Variable(kBodyVariable);
    ASSERT_FALSE(name.empty()) << "started without a body to run";
    const OtherProcessBody body = FindOtherProcessBody(name.c_str());
    ASSERT_NE(body, nullptr) << "no body named " << name;
    const std::string start = Variable(kStartVariable);
    if (!start.empty()) {
        platform::UniqueHandle line(OpenEventA(SYNCHRONIZE, FALSE, start.c_str()));
        ASSERT_TRUE(line) << "no start line " << start;
        ASSERT_EQ(WaitForSingleObject(line.Get(), 60000), WAIT_OBJECT_0) << "never let go";
    }
    ExitProcess(static_cast<UINT>(body()));
}
#endif

}  // namespace kvtest
