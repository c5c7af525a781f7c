// The file under the log: where it is, opening it for appending, and writing one whole line.
// One implementation per OS.
#pragma once

#include <memory>
#include <string>

#include "platform/win32.h"

namespace utilsdll {

class LogFile;

struct LogFileCloser {
    void operator()(LogFile* file) const;
};
using LogFilePtr = std::unique_ptr<LogFile, LogFileCloser>;

// KVCONFIG_LOG_FILE, else "<name>.log" in the OS's log folder (made if missing). Empty when
// the file cannot be opened or name would reach outside that folder.
LogFilePtr OpenLogFile(const WCHAR* name);

// Appends line (UTF-8, its line end included) in one write, so that lines of several processes
// sharing the file never mix.
void AppendLogLine(LogFile& file, const std::string& line);

// "2024-05-31 13:45:07.123 [4711] ": local time and the process id.
std::string LogLinePrefix();

}  // namespace utilsdll
