// listen: stands in for the client's service. Receives the change notices the library posts
// and prints one line per notice. Linux: binds the datagram socket named after the service's
// pipe; Windows: serves the named pipe itself (listen_win.cpp).
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command.h"
#include "exit_status.h"
#include "listen.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "platform/notice_folder.h"
#endif

namespace kvtool {

namespace {

// Assembles the number from its lowest byte up, so the host's byte order and the pointer's
// alignment don't matter: 01 02 00 00 gives 513.
uint32_t ReadU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The digits-only test comes first because strtoul itself would skip leading spaces and accept a
// sign, turning "-1" into a huge count. Zero is refused because a count of 0 stands for no limit
// in the receive loop.
bool ParseCount(const std::string& text, unsigned long& count) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoul reports an overflow only through errno, which it leaves alone on success, so an old
    // value must be cleared first.
    errno = 0;
    count = std::strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && count > 0;
}

// The character test shuts out signs, exponents, "inf" and "nan", which strtod would take. What
// passes it can still be malformed: "1.2.3" stops at the second point and "." converts nothing, so
// both leave end short of the terminator. A run of digits too long for a double becomes infinite
// and is refused too.
bool ParseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return end != nullptr && *end == '\0' && std::isfinite(seconds) && seconds >= 0;
}

}  // namespace

// Reads three 32-bit numbers at offsets 0, 4 and 8, so the caller must have checked that at least
// 12 bytes are there.
void PrintNotice(Tool& tool, const unsigned char* notice) {
    tool.PrintLine("notice message=" + std::to_string(ReadU32(notice)) +
                   " code=" + std::to_string(ReadU32(notice + 4)) +
                   " session=" + std::to_string(ReadU32(notice + 8)));
}

// An option that is absent leaves the default in limits, and a bad one ends the command before
// anything is bound.
int RunListen(Tool& tool, const CommandArgs& args) {
    ListenLimits limits;
    if (const std::string* text = args.Option("--count"))
        if (!ParseCount(*text, limits.count))
            return UsageError(tool, nullptr, "--count needs a whole number above 0, not " + *text);
    if (const std::string* text = args.Option("--timeout"))
        if (!ParseSeconds(*text, limits.seconds))
            return UsageError(tool, nullptr, "--timeout needs a number of seconds, not " + *text);
    return ListenForNotices(tool, limits);
}

// Without a count, running into the timeout is a normal end. With one it is a failure: 3 received
// of 5 wanted prints "3 of 5 notices arrived" and returns kExitTimedOut.
int TimedOut(Tool& tool, const ListenLimits& limits, unsigned long received) {
    if (limits.count == 0)
        return kExitOk;
    return tool.Fail(kExitTimedOut, std::to_string(received) + " of " +
                                        std::to_string(limits.count) + " notices arrived");
}

#ifndef _WIN32

namespace {

// The last component of the service's pipe name "\\.\pipe\TW_{...}" names the socket.
constexpr const char* kSocketName = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";

// Owns one datagram descriptor and closes it on every return path; copying is deleted because two
// owners would close it twice. Fd() is negative when the socket could not be made.
class Socket {
public:
    Socket() : m_fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// The bound socket's file, removed when the listener ends (if it is still the one it bound).
class SocketFile {
public:
    // Only remembers the path. Until Bound() has succeeded the destructor removes nothing, so
    // giving up because another listener holds the name leaves that listener's file in place.
    explicit SocketFile(std::string path) : m_path(std::move(path)) {}
    ~SocketFile() {
        struct stat now;
        if (m_bound && ::stat(m_path.c_str(), &now) == 0 && now.st_ino == m_inode &&
            now.st_dev == m_device)
            ::unlink(m_path.c_str());
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;

    // Call right after a successful bind: the inode and device recorded here let the destructor
    // tell this file from one that a later listener put at the same path.
    void Bound() {
        struct stat st;
        if (::stat(m_path.c_str(), &st) == 0) {
            m_bound = true;
            m_inode = st.st_ino;
            m_device = st.st_dev;
        }
    }

private:
    std::string m_path;
    bool m_bound = false;
    ino_t m_inode = 0;
    dev_t m_device = 0;
};

// True when a listener answers at address (so its socket file is not a leftover).
bool SomeoneListens(const sockaddr_un& address) {
    // Connecting a datagram socket sends nothing, so a live listener sees no stray notice from
    // this probe. A socket file whose owner has ended refuses the connection.
    Socket probe;
    if (probe.Fd() < 0)
        return false;
    return ::connect(probe.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// SIGINT and SIGTERM end the listener cleanly: they are blocked except inside ppoll, where
// they interrupt the wait.
volatile sig_atomic_t g_stop = 0;
// Sets only the flag, as little else may be done inside a signal handler; the receive loop acts on
// it.
void OnStopSignal(int) {
    g_stop = 1;
}

class StopSignals {
public:
    // The handlers go in before the signals are blocked, so one that arrives in between sets
    // g_stop instead of killing the process.
    StopSignals() {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_old_int);
        sigaction(SIGTERM, &action, &m_old_term);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigprocmask(SIG_BLOCK, &block, &m_old_mask);
        // Starts from the caller's mask so that other signals it had blocked stay blocked during
        // the wait, while these two get through even if they were blocked before.
        m_wait_mask = m_old_mask;
        sigdelset(&m_wait_mask, SIGINT);
        sigdelset(&m_wait_mask, SIGTERM);
    }
    // The mask is restored first, while OnStopSignal is still installed: a stop signal still
    // pending is then delivered to it, and not to a default action that would end the process
    // before the socket file is removed.
    ~StopSignals() {
        sigprocmask(SIG_SETMASK, &m_old_mask, nullptr);
        sigaction(SIGINT, &m_old_int, nullptr);
        sigaction(SIGTERM, &m_old_term, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    const sigset_t* WaitMask() const { return &m_wait_mask; }

private:
    struct sigaction m_old_int;
    struct sigaction m_old_term;
    sigset_t m_old_mask;
    sigset_t m_wait_mask;
};

}  // namespace

int ListenForNotices(Tool& tool, const ListenLimits& limits) {
    const unsigned long count = limits.count;
    const double seconds = limits.seconds;
    const platform::NoticeFolder folder = platform::FindNoticeFolder(true);
    if (!folder.refusal.empty())
        return tool.Fail(kExitUnavailable,
                         "the notice folder " + folder.path + " " + folder.refusal);
    const std::string path = folder.path + "/" + kSocketName;
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Equal length is refused as well, since the copy below includes the terminating zero.
    if (path.size() >= sizeof address.sun_path)
        return tool.Fail(kExitUnavailable, "the notice socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    Socket socket;
    if (socket.Fd() < 0)
        return tool.Fail(kExitUnavailable,
                         std::string("cannot make a socket: ") + std::strerror(errno));
    // Declared after the socket and before the signals, so on return the signal state is restored
    // first, then the file is removed, then the descriptor is closed.
    SocketFile file(path);
    if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A socket file outlives the process that bound it, so this error alone does not prove
        // that a listener is running. The probe decides, and the bind is tried once more after a
        // leftover is removed.
        if (errno != EADDRINUSE)
            return tool.Fail(kExitUnavailable,
                             "cannot bind the notice socket " + path + ": " + std::strerror(errno));
        if (SomeoneListens(address))
            return tool.Fail(kExitUnavailable, "another listener is bound to " + path);
        ::unlink(path.c_str());  // a leftover of a listener that ended without removing it
        if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return tool.Fail(kExitUnavailable,
                             "cannot bind the notice socket " + path + ": " + std::strerror(errno));
    }
    file.Bound();
    StopSignals signals;
    // Goes to stderr, which keeps standard output to the notice lines, and only after the bind,
    // when senders can already reach the socket.
    std::fprintf(stderr, "kvconfig: listening on %s\n", path.c_str());
    std::fflush(stderr);

    unsigned long received = 0;
    while (count == 0 || received < count) {
        // Both a signal that interrupted ppoll and one caught before the blocking began are
        // noticed here, and end the listener with success.
        if (g_stop)
            return kExitOk;
        struct pollfd waiting = {socket.Fd(), POLLIN, 0};
        struct timespec timeout;
        // A negative number of seconds means waiting without end. Otherwise the value is split in
        // two: 2.5 becomes 2 seconds and 500000000 nanoseconds. It is set afresh for each wait, so
        // the limit applies to each wait and not to the whole run.
        if (seconds >= 0) {
            timeout.tv_sec = static_cast<time_t>(seconds);
            timeout.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        }
        // ppoll swaps in the wait mask and sleeps as one step. Unblocking the signals separately
        // would let one slip in between the g_stop test and the sleep, and the listener would then
        // sleep on.
        int ready = ::ppoll(&waiting, 1, seconds >= 0 ? &timeout : nullptr, signals.WaitMask());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return tool.Fail(kExitUnavailable,
                             std::string("cannot wait for notices: ") + std::strerror(errno));
        if (ready == 0)
            return TimedOut(tool, limits, received);
        // The spare byte exposes oversized datagrams: recv cuts a datagram to the buffer, so with
        // an exact buffer a longer one would look like a proper notice.
        unsigned char message[kNoticeSize + 1];
        ssize_t size = ::recv(socket.Fd(), message, sizeof message, 0);
        if (size < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return tool.Fail(kExitUnavailable,
                             std::string("cannot receive a notice: ") + std::strerror(errno));
        }
        // A datagram of the wrong size is reported and dropped without counting towards the limit,
        // and PrintNotice never sees it.
        if (static_cast<size_t>(size) != kNoticeSize) {
            std::fprintf(stderr, "kvconfig: ignored a datagram of %zd bytes (a notice has %zu)\n",
                         size, kNoticeSize);
            std::fflush(stderr);
            continue;
        }
        PrintNotice(tool, message);
        ++received;
    }
    return kExitOk;
}

#endif

}  // namespace kvtool
