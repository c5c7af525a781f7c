// The child process on Windows: CreateProcessW with the standard streams on pipes, each pipe
// read by a thread of its own.
#ifdef _WIN32
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "platform/win32.h"
#include "tool_process.h"

namespace kvtest {

namespace {

// Inheritable handles exist only inside this lock, so that a child started by another thread
// does not inherit (and keep open) the pipe ends of this one.
std::mutex g_inheritance;

std::wstring Wide(const std::string& utf8) {
    return kvtest_windows::Wide(utf8.c_str());
}

// A program named by a Unix path (as the build names it) is on Wine's drive Z:.
std::wstring ProgramPath(const std::string& program) {
    std::wstring path = Wide(program);
    if (!path.empty() && path[0] == L'/') {
        for (wchar_t& c : path)
            if (c == L'/')
                c = L'\\';
        path = L"Z:" + path;
    }
    return path;
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds a blank or a quote
// (or is empty), backslashes doubled where a quote follows them.
void AppendArgument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty())
        line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Names compare without case, as Windows does.
struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                    static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
    }
};

// This process's environment with the changes: a block of NAME=VALUE texts, sorted.
std::wstring EnvironmentBlock(const ToolEnv& changes) {
    std::map<std::wstring, std::wstring, NoCase> variables;
    LPWCH strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != 0;) {
        const std::wstring text(entry);
        entry += text.size() + 1;
        // Entries such as "=C:=C:\dir" name a drive's folder: their name starts with '='.
        const size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    if (strings != nullptr)
        FreeEnvironmentStringsW(strings);
    for (const auto& [name, value] : changes) {
        if (value)
            variables[Wide(name)] = Wide(*value);
        else
            variables.erase(Wide(name));
    }
    std::wstring block;
    for (const auto& [name, value] : variables)
        block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

// Text with its CRLF line ends as LF.
std::string LinesOf(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            lines.push_back(text[i]);
    return lines;
}

}  // namespace

struct ToolProcess::Child {
    platform::UniqueHandle process;
    std::thread writer;
    std::thread readers[2];
    std::mutex mutex;
    std::condition_variable changed;
    int open_streams = 0;

    // Reads the pipe into text until the child has ended and the pipe holds nothing more, or
    // the pipe is closed. Not to the pipe's end alone: a process the child started (under Wine
    // the console host of a child without a console, left waiting when the child is ended
    // before it connects) may hold the write end open long after the child has gone.
    void Read(platform::UniqueHandle pipe, HANDLE child, std::string& text) {
        char buffer[65536];
        for (;;) {
            const bool ended = WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
            DWORD available = 0;
            if (!PeekNamedPipe(pipe.Get(), nullptr, 0, nullptr, &available, nullptr))
                break;
            if (available == 0) {
                if (ended)
                    break;
                WaitForSingleObject(child, 5);
                continue;
            }
            DWORD got = 0;
            if (!ReadFile(pipe.Get(), buffer, std::min<DWORD>(available, sizeof buffer), &got,
                          nullptr) ||
                got == 0)
                break;
            std::lock_guard<std::mutex> lock(mutex);
            text.append(buffer, got);
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock(mutex);
        --open_streams;
        changed.notify_all();
    }

    // Waits for the readers; the writer is let go when the child has ended without reading all
    // of its input (its write may wait for a reader that is gone, as above).
    void Join() {
        if (writer.joinable())
            writer.detach();
        for (std::thread& reader : readers)
            if (reader.joinable())
                reader.join();
    }
};

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, const ToolEnv& env)
    : m_child(std::make_unique<Child>()) {
    const std::wstring path = ProgramPath(program);
    std::wstring line;
    AppendArgument(line, path);
    for (const std::string& arg : args)
        AppendArgument(line, Wide(arg));
    std::wstring environment = EnvironmentBlock(env);

    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr,
           err_read = nullptr, err_write = nullptr;
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    PROCESS_INFORMATION info{};
    BOOL started = FALSE;
    {
        std::lock_guard<std::mutex> lock(g_inheritance);
        if (!CreatePipe(&in_read, &in_write, &inheritable, 0) ||
            !CreatePipe(&out_read, &out_write, &inheritable, 0) ||
            !CreatePipe(&err_read, &err_write, &inheritable, 0)) {
            ADD_FAILURE() << "cannot make pipes: error " << GetLastError();
            return;
        }
        // The parent's ends stay here.
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in_read;
        startup.hStdOutput = out_write;
        startup.hStdError = err_write;
        // Wine under a heavy load now and then refuses a start with an internal error (1359);
        // the start is tried again a few times before the test fails.
        for (int attempt = 0; attempt < 5 && !started; ++attempt) {
            if (attempt > 0)
                Sleep(100);
            std::wstring command = line;
            started = CreateProcessW(path.c_str(), &command[0], nullptr, nullptr, TRUE,
                                     CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, &environment[0],
                                     nullptr, &startup, &info);
            if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
                break;
        }
        if (!started)
            ADD_FAILURE() << "cannot start " << program << ": error " << GetLastError();
        CloseHandle(in_read);
        CloseHandle(out_write);
        CloseHandle(err_write);
    }
    platform::UniqueHandle input_pipe(in_write);
    platform::UniqueHandle out_pipe(out_read);
    platform::UniqueHandle err_pipe(err_read);
    if (!started)
        return;
    CloseHandle(info.hThread);
    m_child->process.Reset(info.hProcess);
    m_child->open_streams = 2;
    m_child->readers[0] =
        std::thread([child = m_child.get(), pipe = std::move(out_pipe), this]() mutable {
            child->Read(std::move(pipe), child->process.Get(), m_result.out);
        });
    m_child->readers[1] =
        std::thread([child = m_child.get(), pipe = std::move(err_pipe), this]() mutable {
            child->Read(std::move(pipe), child->process.Get(), m_result.err);
        });
    m_child->writer = std::thread([pipe = std::move(input_pipe), input]() {
        size_t written = 0;
        while (written < input.size()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(input.size() - written, 65536));
            if (!WriteFile(pipe.Get(), input.data() + written, chunk, &n, nullptr) || n == 0)
                break;
            written += n;
        }
    });
}

ToolProcess::~ToolProcess() {
    if (m_child->process)
        TerminateProcess(m_child->process.Get(), 137);
    m_child->Join();
}

bool ToolProcess::WaitForStderr(const std::string& text, int timeout_ms) {
    std::unique_lock<std::mutex> lock(m_child->mutex);
    const auto seen = [&] { return LinesOf(m_result.err).find(text) != std::string::npos; };
    m_child->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return seen() || m_child->open_streams == 0; });
    return seen();
}

namespace {

// The console's Ctrl+C reaches every process attached to it, this one too while it sends the
// event: this handler keeps the test running (it stays, as the event may come late).
BOOL WINAPI KeepRunning(DWORD) {
    return TRUE;
}

// Sends Ctrl+C to the console of the child (its own, hidden: CREATE_NO_WINDOW). This process
// leaves its own console for it; the tests' output goes to pipes, not to a console.
bool SendCtrlC(HANDLE process) {
    static std::once_flag handler;
    std::call_once(handler, [] { SetConsoleCtrlHandler(KeepRunning, TRUE); });
    FreeConsole();
    if (!AttachConsole(GetProcessId(process)))
        return false;
    const bool sent = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE;
    FreeConsole();
    return sent;
}

}  // namespace

void ToolProcess::Signal(int signal) {
    if (!m_child->process)
        return;
    if (signal == SIGINT && SendCtrlC(m_child->process.Get()))
        return;
    TerminateProcess(m_child->process.Get(), static_cast<UINT>(128 + signal));
}

ToolResult ToolProcess::Finish(int timeout_ms) {
    if (!m_child->process)
        return m_result;
    if (WaitForSingleObject(m_child->process.Get(), static_cast<DWORD>(timeout_ms)) !=
        WAIT_OBJECT_0) {
        ADD_FAILURE() << "the program did not end within " << timeout_ms << " ms";
        TerminateProcess(m_child->process.Get(), 137);
        WaitForSingleObject(m_child->process.Get(), INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(m_child->process.Get(), &code);
    m_child->Join();
    m_child->process.Reset();
    m_result.status = static_cast<int>(code);
    // The C runtime ends a text stream's lines with CRLF on Windows; the tests compare lines.
    m_result.out = LinesOf(m_result.out);
    m_result.err = LinesOf(m_result.err);
    return m_result;
}

}  // namespace kvtest

#endif
