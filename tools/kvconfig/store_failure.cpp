/*
 * Examines the file system around a store path, on platforms other than Windows. Before the store
 * is opened it tells a missing file from a missing folder. After a failed open it builds the
 * message from the clearest evidence first: a folder at the path, a status with a known meaning,
 * the errno of a trial open, and last the status in words.
 */
#include "store_failure.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "exit_status.h"
#include "registry_status.h"

namespace kvtool {

// "a/b" gives "a", "/b" gives "/" and "b" gives ".".
std::string ParentFolder(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

StoreFile InspectStoreFile(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as existing.
    if (lstat(path.c_str(), &st) == 0)
        return StoreFile::kExists;
    // A file where a folder of the path should be counts as no folder too.
    if (stat(ParentFolder(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return StoreFile::kNoFolder;
    return StoreFile::kMissing;
}

StoreFailureText DescribeStoreFailure(const std::string& path, LSTATUS status) {
    const std::string store = "the registry store " + path;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return {kExitNoInput, store + " is a folder, not a file"};
    switch (status) {
        case ERROR_BADDB:
            return {kExitIoError, "the file " + path + " is not a registry store"};
        case ERROR_BUSY:
            return {kExitIoError, store + " is locked by another process"};
        case ERROR_CANTWRITE:
        case ERROR_ACCESS_DENIED:
            if (access(path.c_str(), W_OK) != 0)
                return {kExitIoError, store + " is read only"};
            return {kExitIoError, store + " cannot be written: its folder " + ParentFolder(path) +
                                      " is read only"};
        default:
            break;
    }
    // Without O_CREAT the trial leaves no new file behind.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since later calls may change errno.
        int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return {kExitNoInput, store + " cannot be opened: " + std::strerror(error)};
        return {kExitIoError, store + " cannot be opened: " + std::strerror(error)};
    }
    close(fd);
    return {kExitIoError, store + " cannot be used: " + RegistryStatusText(status)};
}

}  // namespace kvtool

#endif
