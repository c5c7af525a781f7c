// Files kept beside the registry store (the machine key, the default log), and the folders
// they live in.
#pragma once

#include <string>

namespace utilsdll {

// The path of the registry store in use (UTF-8); empty when there is none.
std::string StorePath();
// The folder of path: everything before its last '/'; "." when it has none.
std::string FolderOf(const std::string& path);
// Makes the folder and any missing parents with mode 0700; true when it exists afterwards.
bool EnsureFolder(const std::string& folder);

}  // namespace utilsdll
