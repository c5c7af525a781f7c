// Runs one measured step in a child process: its own timing of the step, read from its output,
// its wall time and its peak resident memory (getrusage of the child).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kvbench {

struct ChildRun {
    bool ok = false;
    int status = -1;         // exit status, or -1 when it did not exit normally
    double stepSeconds = 0;  // "step_ns=N" printed by the child, else the wall time
    double wallSeconds = 0;  // from start to exit, process start and exit included
    long peakKiB = 0;        // ru_maxrss
    std::string out;         // what the child printed (stdout and stderr)
};

// Variables to set (a value) or to remove (nullopt) in the child's environment.
using Environment = std::map<std::string, std::optional<std::string>>;

ChildRun RunChild(const std::vector<std::string>& argv, const Environment& env);

// Printed by a measured child: the duration of the step it timed.
void ReportStep(int64_t nanoseconds);

// Nanoseconds of a monotonic clock.
int64_t NowNs();

}  // namespace kvbench
