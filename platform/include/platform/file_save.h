// Saving a file the module writes. An existing regular file with one link, in a folder we may
// write, whose owner, group and mode (Windows: its security and attributes) the new file can
// take, is replaced atomically: the new content goes to a temporary file beside it, is flushed
// to the disk and moved over it, so that the file is at every moment the old one or the new one.
// Anything else (a FIFO, a device, a hard-linked file, a file in a folder we may not write) is
// written in place, truncated and rewritten, as a plain open for writing would. A symbolic link
// stays a link: what it points to is saved. A missing file is created.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace platform {

struct SaveResult {
    bool ok = false;
    // The step that failed ("open", "write", "replace" ...) and the operating system's reason.
    std::string step;
    std::string reason;
};

// write fills the stream and returns false to abandon the save. path is a narrow path (the
// system's ANSI code page on Windows). On failure an atomic save leaves the file as it was and no
// temporary file behind; an in-place save leaves what was written.
SaveResult SaveFile(const std::string& path, const std::function<bool(std::FILE*)>& write);

}  // namespace platform
