// import --dry-run (and op --dry-run with an import word): the import runs against a private
// copy of the registry (dry_run_copy.h), and what it changed there is printed as a .reg file,
// which reg import applies to the registry to give the same state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tool.h"

namespace kvtool {

constexpr char kDryRunFlag[] = "--dry-run";
constexpr char kExitCodeFlag[] = "--exit-code";

// Runs import (one import call of the library) on a copy of the registry, with no change
// notice sent and the library's log kept out of the real one, and prints the edits to stdout
// (UTF-8). The line "LABEL --dry-run: result R, last error E" goes to stderr. Returns the
// import's exit status, or the status of the tool's failure it printed. With exit_code, the
// line "N keys, M values would change" goes to stderr too, and an import that would change
// something gives kExitWouldChange where its own status is lower.
int RunDryRun(Tool& tool, const std::string& label, const std::function<int32_t()>& import,
              bool exit_code);

}  // namespace kvtool
