// The one line that each library call prints to stdout, and the exit status it stands for.
#pragma once

#include <cstdint>
#include <string>

namespace kvtool {

// "export: result R" for calls that are not imports.
std::string CallResultLine(const std::string& label, int32_t result);
// "import: result R, last error E" for imports.
std::string ImportResultLine(const std::string& label, int32_t result, uint32_t last_error);

// 0 for 0, 2 for 2, 1 for -1 (and any other result).
int CallExitStatus(int32_t result);
// As CallExitStatus, and 3 for an import that returned 0 with last error 87.
int ImportExitStatus(int32_t result, uint32_t last_error);

}  // namespace kvtool
