/*
 * Picks the path of the store's database file from the environment and the effective user, and
 * makes that file ready on disk. DefaultStorePath only builds a string and creates nothing.
 * PrepareStoreFile takes whatever path it is given, creates what is missing and leaves the opening
 * of the database to its caller.
 */
#include "store_location.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kvwin {

namespace {

std::string HomeFolder() {
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] != '\0')
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return "/tmp";
}

}  // namespace

std::string DefaultStorePath() {
    const char* named = getenv("KVCONFIG_REGISTRY");
    if (named != nullptr && named[0] != '\0')
        return named;
    // Root's store is the machine's, whichever login or service runs the program as root.
    if (geteuid() == 0)
        return "/var/lib/kvconfig/registry.db";
    // A relative XDG_STATE_HOME is invalid and ignored, as the base directory rules say.
    const char* state = getenv("XDG_STATE_HOME");
    // With XDG_STATE_HOME unset and HOME=/home/u the result is
    // /home/u/.local/state/kvconfig/registry.db.
    std::string base =
        (state != nullptr && state[0] == '/') ? std::string(state) : HomeFolder() + "/.local/state";
    return base + "/kvconfig/registry.db";
}

LSTATUS PrepareStoreFile(const std::string& path) {
    if (path.empty())
        return ERROR_CANTOPEN;
    // The search starts at 1 to pass over a leading slash: /a/b/c.db makes /a, then /a/b. Parents
    // come first because mkdir creates one level only.
    for (size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
        std::string folder = path.substr(0, cut);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return ERROR_CANTOPEN;
    }
    // Without O_EXCL or O_TRUNC an existing store is opened with its contents kept.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
    close(fd);
    return ERROR_SUCCESS;
}

}  // namespace kvwin
