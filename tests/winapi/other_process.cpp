#include "other_process.h"

#include <map>
#include <string>

#ifdef _WIN32
#include <gtest/gtest.h>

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

// The variable that names the body to the program started again.
constexpr char kBodyVariable[] = "KVTEST_OTHER_PROCESS_BODY";

}  // namespace

// This program again, running only the disabled test below, which runs the body named in the
// environment that the new process inherits.
int InOtherProcess(const char* name) {
    if (FindOtherProcessBody(name) == nullptr)
        return -1;
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return -1;
    std::wstring command = L"\"" + std::wstring(self) +
                           L"\" --gtest_filter=OtherProcess.DISABLED_RunsTheNamedBody"
                           L" --gtest_also_run_disabled_tests --gtest_brief=1";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    SetEnvironmentVariableA(kBodyVariable, name);
    const BOOL started = CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableA(kBodyVariable, nullptr);
    if (!started)
        return -1;
    platform::UniqueHandle thread(process.hThread);
    platform::UniqueHandle child(process.hProcess);
    DWORD code = 0;
    if (WaitForSingleObject(child.Get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.Get(), &code))
        return -1;
    return static_cast<int>(code);
}

// In the process InOtherProcess started: the body's result is the process's exit code.
TEST(OtherProcess, DISABLED_RunsTheNamedBody) {
    char name[128];
    const DWORD length = GetEnvironmentVariableA(kBodyVariable, name, sizeof name);
    ASSERT_TRUE(length > 0 && length < sizeof name) << "started without a body to run";
    const OtherProcessBody body = FindOtherProcessBody(name);
    ASSERT_NE(body, nullptr) << "no body named " << name;
    ExitProcess(static_cast<UINT>(body()));
}
#endif

}  // namespace kvtest
