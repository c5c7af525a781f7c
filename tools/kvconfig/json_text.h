// Text as a JSON string, for the tool's JSON outputs (check, explain).
#pragma once

#include <string>

namespace kvtool {

// text (UTF-8) as a quoted JSON string; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace kvtool
