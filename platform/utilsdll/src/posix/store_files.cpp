/*
 * Finds the registry store's path and the folder part of a path, and makes missing folders from
 * the topmost down for the files kept beside the store.
 */
#include "store_files.h"

#include <errno.h>
#include <sys/stat.h>

#include "winapi/store.h"

namespace utilsdll {

std::string StorePath() {
    const char* path = KvRegStorePath();
    return path != nullptr ? std::string(path) : std::string();
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool EnsureFolder(const std::string& folder) {
    if (folder.empty())
        return false;
    struct stat st;
    if (stat(folder.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    std::string parent = FolderOf(folder);
    // The folder of "/" is "/" itself, so comparing parent with folder ends the recursion there.
    if (parent != folder && parent != "." && !EnsureFolder(parent))
        return false;
    // EEXIST is success because another process may make the folder after the stat above.
    return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace utilsdll
