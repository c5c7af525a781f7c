// The notice on Linux: one datagram to the socket file in the notice folder.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "notice_sender.h"

namespace kvtest {

// Reaches the listener through a datagram socket file whose fixed name is joined to the folder.
// Sending a notice and leaving a stale file each open a socket of their own, build the address
// with the same helper and close the socket before returning.
std::string NoticeAddress(const std::string& folder) {
    return folder + "/TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
}

namespace {

sockaddr_un Address(const std::string& path) {
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Stopping one byte short leaves the final zero from memset in place, so the path stays
    // terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

}  // namespace

bool SendNotice(const std::string& address, const std::string& bytes) {
    const sockaddr_un to = Address(address);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const ssize_t sent = sendto(fd, bytes.data(), bytes.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    return sent == static_cast<ssize_t>(bytes.size());
}

bool LeaveStaleSocket(const std::string& address) {
    const sockaddr_un at = Address(address);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    const bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    // Closing does not unlink a bound socket's file, which is what leaves it stale.
    close(fd);
    return bound;
}

unsigned long UserId() {
    return geteuid();
}

bool NoticeAddressLeft(const std::string& address) {
    std::error_code ignored;
    // Looks at the entry itself without following a link; another error than not found reads as
    // left behind.
    return std::filesystem::symlink_status(address, ignored).type() !=
           std::filesystem::file_type::not_found;
}

}  // namespace kvtest
