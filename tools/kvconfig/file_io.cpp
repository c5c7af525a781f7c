#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace kvtool {

namespace {

struct FileCloser {
    void operator()(FILE* f) const {
        if (f != nullptr && f != stdin && f != stdout)
            std::fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
    File in(path == "-" ? stdin : std::fopen(path.c_str(), "rb"));
    if (!in) {
        reason = std::strerror(errno);
        return false;
    }
    bytes.clear();
    char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in.get())) > 0)
        bytes.append(chunk, got);
    if (std::ferror(in.get())) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& reason) {
    File out(path == "-" ? stdout : std::fopen(path.c_str(), "wb"));
    if (!out) {
        reason = std::strerror(errno);
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
    written = std::fflush(out.get()) == 0 && written;
    if (out.get() != stdout)
        written = std::fclose(out.release()) == 0 && written;
    if (!written) {
        reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace kvtool
