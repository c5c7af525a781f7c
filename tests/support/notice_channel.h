// The service's end of the change notice, for the tests: the named pipe \\.\pipe\NAME on
// Windows, a Unix datagram socket NAME in the notice folder on Linux. Served for the object's
// lifetime; the notices the library posts are taken one by one.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace kvtest {

class NoticeChannel {
public:
    // folder: the notice folder the library posts into on Linux (KVCONFIG_PIPE_DIR); Windows
    // serves the pipe of that name on the local machine.
    NoticeChannel(const std::string& folder, const std::string& name);
    ~NoticeChannel();
    NoticeChannel(const NoticeChannel&) = delete;
    NoticeChannel& operator=(const NoticeChannel&) = delete;

    bool Bound() const;

    // The next notice, waiting up to timeoutMs for one. With 0, a notice posted before the call
    // is there. Nothing when none came; the empty text when a poster sent no bytes.
    std::optional<std::string> Receive(int timeoutMs);

private:
    class Server;
    std::unique_ptr<Server> m_server;
};

}  // namespace kvtest
