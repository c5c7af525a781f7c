/*
 * Records a file's existence, size and modification time, so that stamps taken before and after a
 * call can be compared, and whether its content is blank. Only a regular file is opened for that,
 * and reading stops at the first byte that isn't blank.
 */
#include "file_stamp.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace kvtool {

bool IsBlankFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it)
        if (*it != ' ' && *it != '\t' && *it != '\r' && *it != '\n')
            return false;
    return !in.bad();
}

FileStamp StampFile(const std::string& path) {
    namespace fs = std::filesystem;
    FileStamp stamp;
    std::error_code error;
    const fs::path file = fs::u8path(path);
    const fs::file_status status = fs::status(file, error);
    // The default stamp stands for a missing file: known and blank, so two stamps of a missing
    // file are equal.
    if (status.type() == fs::file_type::not_found)
        return stamp;
    if (status.type() != fs::file_type::regular) {
        stamp.known = false;
        stamp.blank = false;
        return stamp;
    }
    stamp.exists = true;
    stamp.size = fs::file_size(file, error);
    stamp.modified =
        static_cast<int64_t>(fs::last_write_time(file, error).time_since_epoch().count());
    stamp.blank = stamp.size == 0 || IsBlankFile(path);
    return stamp;
}

}  // namespace kvtool
