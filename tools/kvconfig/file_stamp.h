// What a file looked like before a library call that may write it, to tell afterwards whether
// the call wrote it.
#pragma once

#include <cstdint>
#include <string>

namespace kvtool {

struct FileStamp {
    bool exists = false;
    uintmax_t size = 0;
    int64_t modified = 0;  // the file clock's ticks
    bool blank = true;     // missing, empty or only blanks and line ends
    bool known = true;     // false for what is not a regular file (a FIFO, a device)

    // Equal stamps: the file was not written in between (as far as a stamp can tell).
    bool operator==(const FileStamp& other) const {
        return known && other.known && exists == other.exists && size == other.size &&
               modified == other.modified;
    }
};

FileStamp StampFile(const std::string& path);

// The file holds nothing or only blanks and line ends (false when it cannot be read).
bool IsBlankFile(const std::string& path);

}  // namespace kvtool
