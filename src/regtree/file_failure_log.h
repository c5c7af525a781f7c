// The log line of a configuration file that could not be loaded or saved: the path, the step that
// failed and the operating system's reason, so that a failed call can be explained afterwards.
#pragma once

#include <string>

namespace kv {

// action: what was being done ("load", "save"). Written to the call's log; a call that has no
// log open (the exports) opens one for the line.
void LogFileFailure(const char16_t* action, const std::u16string& path, const std::string& step,
                    const std::string& reason);

}  // namespace kv
