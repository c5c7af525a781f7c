// What the tool says about a registry store file that cannot be used: the state of the file
// before it is opened, and the failure of opening it in words, each naming the file.
#pragma once

#include <string>

#include "platform/win32.h"

namespace kvtool {

enum class StoreFile {
    kExists,    // a file (or something else) is at the path
    kMissing,   // nothing at the path, in a folder that exists
    kNoFolder,  // the folder above the path does not exist
};

StoreFile InspectStoreFile(const std::string& path);

// The folder part of path ("." for a bare name).
std::string ParentFolder(const std::string& path);

struct StoreFailureText {
    int status;            // the tool's exit status: 66 for a folder, else 74
    std::string sentence;  // names the file and says what is wrong with it
};

// What to say of a store at path that the platform layer could not open with status.
StoreFailureText DescribeStoreFailure(const std::string& path, LSTATUS status);

}  // namespace kvtool
