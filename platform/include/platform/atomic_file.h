// Replacing a file whole: the new content goes to a temporary file beside the target, is flushed
// to the disk and renamed over the target, so that the target is at every moment either the old
// file or the new one, also when the process dies half-way.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace kv {

// write fills the temporary file and returns false to abandon the save. False when the file
// cannot be written whole, or when the target exists and the caller may not write it; the target
// is then as it was and no temporary file is left. A target that is a symbolic link is replaced
// where the link points; an existing target's permissions are kept.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace kv
