// The parts of listen that every OS shares, and the wait for notices that each OS has its own.
#pragma once

#include <cstddef>

#include "tool.h"

namespace kvtool {

// u32 message, u32 code, u32 session, u64 and u32 of the trailing arguments, little-endian.
constexpr size_t kNoticeSize = 24;

struct ListenLimits {
    unsigned long count = 0;  // notices to wait for; 0: no limit
    double seconds = -1;      // the longest wait for one notice; below 0: no limit
};

// Receives notices until limits.count arrived, a wait outlasts limits.seconds or the tool is
// stopped (Ctrl+C, SIGTERM). Returns the exit status.
int ListenForNotices(Tool& tool, const ListenLimits& limits);

// "notice message=32977 code=8 session=1" for a notice of kNoticeSize bytes.
void PrintNotice(Tool& tool, const unsigned char* notice);

// The end of a wait that outlasted limits.seconds: fine without a count, else a failure.
int TimedOut(Tool& tool, const ListenLimits& limits, unsigned long received);

}  // namespace kvtool
