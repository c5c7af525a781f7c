// The new command: the configuration file that the client's own programs start from, for an
// export to add its section to and an import to read.
#include <string>

#include "command.h"
#include "exit_status.h"
#include "file_io.h"

namespace kvtool {

namespace {

constexpr char kSkeleton[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<tallowin_configuration>\n"
    "</tallowin_configuration>\n";

}  // namespace

int RunNew(Tool& tool, const CommandArgs& args) {
    const std::string& file = args.positional[0];
    if (file == "-")
        return tool.Fail(kExitUsage, "new writes a file; standard output is not one");
    bool existed = false;
    std::string reason;
    if (!CreateNewFile(file, kSkeleton, existed, reason))
        return tool.Fail(kExitCannotCreate, existed ? file + " exists; new leaves it as it is"
                                                    : "cannot write " + file + ": " + reason);
    tool.PrintLine("new: wrote " + file);
    return kExitOk;
}

}  // namespace kvtool
