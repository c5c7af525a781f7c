// Reads a .reg file in regedit's format 5 (UTF-16LE with its byte-order mark, or UTF-8) into the
// edits it asks for. Nothing is written here: a file with any line that cannot be read gives an
// error naming that line and no edits.
#pragma once

#include <string>
#include <vector>

#include "reg_edits.h"

namespace kvtool {

struct RegReadError {
    size_t line = 0;
    std::string message;  // what was wrong, one sentence without the line number
};

bool ReadRegFile(const std::string& bytes, std::vector<RegKeyEdit>& edits, RegReadError& error);

}  // namespace kvtool
