// What only the Linux build of the reliability tests has: the tool run with a file size limit
// or as another user, and started and waited for with waitpid.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "reliability/reliability_support.h"

namespace kvrel {

// RunTool with the files that the tool writes limited to fileSizeLimit bytes (RLIMIT_FSIZE, as
// on a full disk: a write past the limit fails with EFBIG; SIGXFSZ is ignored).
ToolRun RunToolWithFileLimit(const std::vector<std::string>& args, const Env& env,
                             long long fileSizeLimit);

// The same as the user uid (and its group gid), for a test that runs as root and needs the tool
// to meet file permissions as an ordinary user does. The files it uses must be that user's.
ToolRun RunToolAs(const std::vector<std::string>& args, const Env& env, uid_t uid, gid_t gid);

// Whether that user can run the built tool at all (a checkout in a folder only its owner may
// enter, as `mktemp -d` makes, cannot be reached by another user).
bool ToolRunsAs(uid_t uid, gid_t gid);

// Starts the tool with its output thrown away; the caller waits for it (waitpid).
pid_t StartTool(const std::vector<std::string>& args, const Env& env = {});

}  // namespace kvrel
