// The library's side of the change notice, for the tests of `listen`: where the listener in a
// notice folder serves (a Unix socket file there on Linux, the named pipe on Windows) and a
// notice sent to it as the library sends one.
#pragma once

#include <string>

namespace kvtest {

// The address `listen` names in "listening on ADDRESS" when the notice folder is folder.
std::string NoticeAddress(const std::string& folder);

// Sends bytes as one notice; false when no listener took them.
bool SendNotice(const std::string& address, const std::string& bytes);

#ifndef _WIN32
// Binds a socket at address and closes it, as a listener that was killed leaves its file.
bool LeaveStaleSocket(const std::string& address);

// The effective user id, which names the user's own notice folder in the temporary folder.
unsigned long UserId();
#endif

// Whether the listener left its address behind (a socket file; a pipe goes with its server).
bool NoticeAddressLeft(const std::string& address);

}  // namespace kvtest
