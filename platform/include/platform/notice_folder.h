// Linux: the folder of the change-notice socket, the one rule for the library that posts the
// notice and for the listener that receives it. KVCONFIG_PIPE_DIR, else XDG_RUNTIME_DIR (both
// chosen by the user), else a folder of the user's own under the temporary folder
// ($TMPDIR, else /tmp): "kvconfig-<uid>", 0700. A folder of that name that is not the user's, or
// that others may open, is refused: whoever bound the socket name there first would receive
// the notices or could fake them.
#pragma once

#ifdef _WIN32
#error "platform/notice_folder.h is for Linux builds (Windows has the named pipe)"
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace platform {

struct NoticeFolder {
    std::string path;
    // Empty when the folder may be used; else why not, in words.
    std::string refusal;
};

// create: make the user's own folder when it is missing (the listener); without it a missing
// folder is given as it is (the sender: nobody listens there).
inline NoticeFolder FindNoticeFolder(bool create) {
    for (const char* variable : {"KVCONFIG_PIPE_DIR", "XDG_RUNTIME_DIR"}) {
        const char* folder = std::getenv(variable);
        if (folder != nullptr && folder[0] != 0)
            return NoticeFolder{folder, ""};
    }
    const char* tmp = std::getenv("TMPDIR");
    NoticeFolder result;
    result.path = std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/kvconfig-" +
                  std::to_string(geteuid());
    if (create && mkdir(result.path.c_str(), 0700) != 0 && errno != EEXIST) {
        result.refusal = "cannot be made: " + std::generic_category().message(errno);
        return result;
    }
    struct stat st;
    if (lstat(result.path.c_str(), &st) != 0) {
        if (errno != ENOENT || create)
            result.refusal = "cannot be examined: " + std::generic_category().message(errno);
        return result;
    }
    if (!S_ISDIR(st.st_mode))
        result.refusal = "is not a folder";
    else if (st.st_uid != geteuid())
        result.refusal = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & 077) != 0)
        result.refusal = "is open to other users (mode " + std::to_string((st.st_mode >> 6) & 7) +
                         std::to_string((st.st_mode >> 3) & 7) + std::to_string(st.st_mode & 7) +
                         ")";
    return result;
}

}  // namespace platform
