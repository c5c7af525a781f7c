// listen on Windows: serves the client service's named pipe and reads one 24-byte message per
// connection, as the library's change notice writes it.
#ifdef _WIN32

#include <cstdio>
#include <string>

#include "exit_status.h"
#include "listen.h"
#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace kvtool {

namespace {

constexpr char16_t kPipeName[] = u"\\\\.\\pipe\\TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
constexpr DWORD kInputBytes = 4096;

// Ctrl+C and the console's close end the listener cleanly.
HANDLE g_stop_event = nullptr;
// Windows calls this on a thread of its own, so it does no more than set the event; the listening
// thread sees it in WaitFor and returns kExitOk. TRUE reports the signal as handled, which for
// Ctrl+C keeps the default handler from ending the process.
BOOL WINAPI OnConsoleStop(DWORD) {
    if (g_stop_event != nullptr)
        SetEvent(g_stop_event);
    return TRUE;
}

// Ties the console handler to one stop event for the object's lifetime. The handler finds the
// event through a global, so one such object may exist at a time, and copying is off because a
// copy's destructor would unregister the handler early.
class ConsoleStop {
public:
    explicit ConsoleStop(HANDLE event) {
        // Stored before the handler is registered, so the first signal already finds the event;
        // the destructor undoes the two steps in reverse.
        g_stop_event = event;
        SetConsoleCtrlHandler(OnConsoleStop, TRUE);
    }
    ~ConsoleStop() {
        SetConsoleCtrlHandler(OnConsoleStop, FALSE);
        g_stop_event = nullptr;
    }
    ConsoleStop(const ConsoleStop&) = delete;
    ConsoleStop& operator=(const ConsoleStop&) = delete;
};

std::string SystemMessage(DWORD error) {
    return "error " + std::to_string(error);
}

// How WaitFor ended. With any of the four the operation is over, so the caller may reuse or leave
// its OVERLAPPED and buffer.
enum class Wait { kDone, kTimedOut, kStopped, kFailed };

// Waits for an overlapped operation on the pipe, or the stop event, or the timeout.
Wait WaitFor(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stop, DWORD timeout_ms,
             DWORD& transferred) {
    // When both events are set, the wait reports the lower index, so a finished operation wins
    // over a stop request and its result is still used.
    HANDLE events[] = {overlapped.hEvent, stop};
    DWORD woke = WaitForMultipleObjects(2, events, FALSE, timeout_ms);
    if (woke == WAIT_OBJECT_0) {
        if (GetOverlappedResult(pipe, &overlapped, &transferred, FALSE))
            return Wait::kDone;
        // A message longer than the read buffer ends with ERROR_MORE_DATA. It counts as done here;
        // the caller recognises it by the full buffer.
        return GetLastError() == ERROR_MORE_DATA ? Wait::kDone : Wait::kFailed;
    }
    // CancelIo merely asks for the end. The blocking GetOverlappedResult then waits for it,
    // because the system may write to the OVERLAPPED and the buffer, both on the caller's stack,
    // until the operation has really ended.
    CancelIo(pipe);
    GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    if (woke == WAIT_OBJECT_0 + 1)
        return Wait::kStopped;
    return woke == WAIT_TIMEOUT ? Wait::kTimedOut : Wait::kFailed;
}

}  // namespace

int ListenForNotices(Tool& tool, const ListenLimits& limits) {
    // Rounded to the nearest millisecond: 2.5 seconds give 2500, and 0.0006 give 1.1, cut to 1.
    // The default of -1 waits without limit.
    const DWORD timeout_ms =
        limits.seconds < 0 ? INFINITE : static_cast<DWORD>(limits.seconds * 1000.0 + 0.5);
    // One instance: a second listener is refused, and a library call that finds the instance
    // busy waits for it a moment.
    platform::UniqueHandle pipe(CreateNamedPipeW(
        kPipeName, PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kInputBytes, 0, nullptr));
    if (!pipe) {
        DWORD error = GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)
            return tool.Fail(kExitUnavailable, "another listener serves the notice pipe");
        return tool.Fail(kExitUnavailable, "cannot make the notice pipe: " + SystemMessage(error));
    }
    // Both events are manual-reset: io_event is reset before each operation that uses it, while
    // stop_event stays set once signalled, so a stop between two waits is seen by the next one.
    platform::UniqueHandle io_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    platform::UniqueHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!io_event || !stop_event)
        return tool.Fail(kExitUnavailable,
                         "cannot make an event: " + SystemMessage(GetLastError()));
    // Declared after stop_event, so it is destroyed first and the handler is gone before the
    // event's handle closes.
    ConsoleStop console(stop_event.Get());
    std::fprintf(stderr, "kvconfig: listening on %ls\n",
                 reinterpret_cast<const wchar_t*>(kPipeName));
    std::fflush(stderr);

    unsigned long received = 0;
    while (limits.count == 0 || received < limits.count) {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = io_event.Get();
        ResetEvent(io_event.Get());
        DWORD transferred = 0;
        // ERROR_IO_PENDING means no client yet, so the code waits. ERROR_PIPE_CONNECTED means one
        // connected before this call; there is nothing to wait for and control goes straight to
        // the read.
        if (!ConnectNamedPipe(pipe.Get(), &overlapped)) {
            DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                Wait wait =
                    WaitFor(pipe.Get(), overlapped, stop_event.Get(), timeout_ms, transferred);
                if (wait == Wait::kStopped)
                    return kExitOk;
                if (wait == Wait::kTimedOut)
                    return TimedOut(tool, limits, received);
                if (wait == Wait::kFailed)
                    return tool.Fail(kExitUnavailable,
                                     "cannot wait for a notice: " + SystemMessage(GetLastError()));
            } else if (error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
                // (ERROR_NO_DATA: a client came, wrote and went before the call; its message is
                // still there to read.)
                return tool.Fail(kExitUnavailable,
                                 "cannot wait for a notice: " + SystemMessage(error));
            }
        }

        // One byte more than a notice, so that a longer message shows: 24 bytes leave the last
        // byte unused, while 25 or more fill the buffer and are refused below.
        unsigned char message[kNoticeSize + 1];
        overlapped = OVERLAPPED{};
        overlapped.hEvent = io_event.Get();
        ResetEvent(io_event.Get());
        bool complete = ReadFile(pipe.Get(), message, sizeof message, &transferred, &overlapped);
        DWORD error = complete ? ERROR_SUCCESS : GetLastError();
        bool too_long = error == ERROR_MORE_DATA;
        if (error == ERROR_IO_PENDING) {
            Wait wait = WaitFor(pipe.Get(), overlapped, stop_event.Get(), timeout_ms, transferred);
            if (wait == Wait::kStopped)
                return kExitOk;
            too_long = wait == Wait::kDone && transferred == sizeof message;
            // A client that stays silent past the timeout, or whose read fails, is treated as a
            // message of 0 bytes: it is dropped and the loop waits for the next client.
            if (wait != Wait::kDone)
                transferred = 0;
        } else if (!complete && !too_long) {
            transferred = 0;  // the writer went away before writing
        }
        // Drops the client and whatever it left unread, which frees the single pipe instance for
        // the next ConnectNamedPipe.
        DisconnectNamedPipe(pipe.Get());
        if (transferred != kNoticeSize || too_long) {
            std::fprintf(stderr, "kvconfig: ignored a message of %lu bytes (a notice has %zu)\n",
                         static_cast<unsigned long>(transferred), kNoticeSize);
            std::fflush(stderr);
            continue;
        }
        PrintNotice(tool, message);
        ++received;
    }
    return kExitOk;
}

}  // namespace kvtool

#endif
