// The change notice to the client's service: one datagram on a Unix socket named after the
// service's pipe.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "log_file.h"
#include "notice_bytes.h"
#include "platform/notice_folder.h"
#include "unique_fd.h"
#include "utf8.h"
#include "utilsdll.h"

namespace {

// The folder of the socket (platform/notice_folder.h); empty, with a log line, when it is
// refused.
std::string NoticeFolder() {
    const platform::NoticeFolder folder = platform::FindNoticeFolder(false);
    if (folder.refusal.empty())
        return folder.path;
    if (utilsdll::LogFilePtr log = utilsdll::OpenLogFile(u"KV_CONFIGD"))
        utilsdll::AppendLogLine(*log, utilsdll::LogLinePrefix() + "The notice folder " +
                                          folder.path + " " + folder.refusal +
                                          "; no change notice was posted.\n");
    return std::string();
}

// The pipe name's last component, after its last backslash ("\\.\pipe\NAME" gives NAME).
std::u16string SocketName(const WCHAR* pipe_name) {
    std::u16string name(pipe_name);
    size_t slash = name.find_last_of(u'\\');
    return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

}  // namespace

extern "C" {

// The datagram, little-endian: u32 message, u32 code, u32 session, u64 arg1, u32 arg2. Sent
// without waiting; FALSE when no one listens or the name gives no usable socket path.
BOOL MsgPipe_PostMessage(const WCHAR* pipe_name, DWORD message, DWORD code, DWORD session,
                         ULONG_PTR arg1, DWORD arg2) {
    if (pipe_name == nullptr)
        return FALSE;
    std::string name = utilsdll::ToUtf8(SocketName(pipe_name));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return FALSE;
    const std::string folder = NoticeFolder();
    if (folder.empty())
        return FALSE;
    std::string path = folder + "/" + name;
    sockaddr_un address;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return FALSE;
    std::memcpy(address.sun_path, path.data(), path.size());

    uint8_t notice[utilsdll::kNoticeBytes];
    utilsdll::EncodeNotice(notice, message, code, session, arg1, arg2);

    utilsdll::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return FALSE;
    ssize_t sent;
    do {
        sent = sendto(fd.Get(), notice, sizeof(notice), MSG_DONTWAIT | MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof(notice)) ? TRUE : FALSE;
}

}  // extern "C"
