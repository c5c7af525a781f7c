// Whole files in and out, with the system's reason when that fails. "-" is standard input or
// standard output.
#pragma once

#include <string>

namespace kvtool {

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string& reason);

}  // namespace kvtool
