// Whole files in and out, with the system's reason when that fails. "-" is standard input or
// standard output.
#pragma once

#include <string>

namespace kvtool {

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& reason);

// Writes bytes to a file that must not exist yet. existed tells a file already there (which is
// left as it was) from another failure.
bool CreateNewFile(const std::string& path, const std::string& bytes, bool& existed,
                   std::string& reason);

// A file argument of a library call: "-" is standard input, which is copied whole into a
// private temporary file (the library reads files by name) that goes away with the object, as
// is a FIFO or a device, whose data can be read only once.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Takes argument; copies standard input, a FIFO or a device. False with reason when that
    // fails.
    bool Open(const std::string& argument, std::string& reason);
    // The path to hand to the library (UTF-8).
    const std::string& Path() const { return m_path; }
    // The name in messages: the argument, or "standard input".
    const std::string& Name() const { return m_name; }

private:
    std::string m_path;
    std::string m_name;
    bool m_temporary = false;
};

}  // namespace kvtool
