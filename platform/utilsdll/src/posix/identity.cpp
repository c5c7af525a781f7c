// The machine's identifier and the logged-on user.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "text_copy.h"
#include "utf8.h"
#include "utilsdll.h"

namespace {

constexpr char kMachineIdVariable[] = "KVCONFIG_MACHINE_ID";
constexpr char kMachineIdFile[] = "/etc/machine-id";
constexpr char kLoggedUserVariable[] = "KVCONFIG_LOGGED_USER";
constexpr DWORD kUserNameCapacity = 260;  // characters, terminating zero included

std::string Trim(const std::string& text) {
    const char* space = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

std::string MachineId() {
    const char* chosen = std::getenv(kMachineIdVariable);
    if (chosen != nullptr && Trim(chosen).size() > 0)
        return Trim(chosen);
    std::ifstream in(kMachineIdFile);
    std::ostringstream text;
    text << in.rdbuf();
    return Trim(text.str());
}

std::string LoginUser() {
    std::vector<char> name(256);
    if (getlogin_r(name.data(), name.size()) == 0 && name[0] != 0)
        return name.data();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    return std::string();
}

}  // namespace

extern "C" {

// KVCONFIG_MACHINE_ID, else /etc/machine-id, trimmed and cut to capacity characters; buffer
// holds capacity + 1. FALSE (and the empty text) when neither gives an identifier.
BOOL GenerateUID2W(WCHAR* buffer, DWORD capacity) {
    if (buffer == nullptr)
        return FALSE;
    std::u16string id = utilsdll::FromUtf8(MachineId());
    utilsdll::CopyCut(id, buffer, capacity);
    return buffer[0] != 0 ? TRUE : FALSE;
}

// KVCONFIG_LOGGED_USER when it is set (set and empty: nobody is logged on), else the login
// user, else the user of the real user id. At most 259 characters. FALSE (and the empty text)
// when there is nobody.
BOOL GetLoggedUsername(WCHAR* buffer, DWORD /*flag*/, void* /*reserved*/) {
    if (buffer == nullptr)
        return FALSE;
    const char* chosen = std::getenv(kLoggedUserVariable);
    std::string name = chosen != nullptr ? std::string(chosen) : LoginUser();
    utilsdll::CopyCut(utilsdll::FromUtf8(name), buffer, kUserNameCapacity - 1);
    return buffer[0] != 0 ? TRUE : FALSE;
}

}  // extern "C"
