// The batch command: the commands of a file, or of standard input, one after another in this one
// process, so that the library's process-wide state carries over from one to the next.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "word_split.h"

namespace kvtool {

// Returns the highest exit status among the commands and the reading itself, so a later success
// cannot hide an earlier failure; a failing command does not stop the ones after it.
int RunBatch(Tool& tool, const CommandArgs& args) {
    const std::string& file = args.positional[0];
    const bool from_stdin = file == "-";
    std::ifstream in_file;
    if (from_stdin) {
        if (!tool.TakeStdin())
            return tool.Fail(kExitUsage, "standard input is already in use");
    } else {
        in_file.open(file, std::ios::binary);
        if (!in_file)
            return tool.Fail(kExitNoInput,
                             "cannot read the batch file " + file + ": " + std::strerror(errno));
    }
    std::istream& in = from_stdin ? std::cin : in_file;
    const std::string source = from_stdin ? std::string("standard input") : file;

    int highest = kExitOk;
    WordSplitter splitter;
    std::vector<SplitCommand> ready;
    auto run_ready = [&]() {
        for (const SplitCommand& command : ready) {
            tool.SetLocation(source + " line " + std::to_string(command.line));
            highest = std::max(highest, RunCommand(tool, command.words));
        }
        ready.clear();
        tool.SetLocation(std::string());
    };

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // getline drops the line feed, so it is put back for the splitter; with the carriage
        // return gone, CRLF and LF files look the same to it.
        line.push_back('\n');
        splitter.Feed(line, ready);
        // Commands run as soon as the splitter hands them over, so an error further down the file
        // finds the earlier ones already done.
        run_ready();
    }
    if (in.bad())
        highest = std::max(highest, tool.Fail(kExitIoError, "cannot read the batch file " + file));
    std::string error;
    bool closed = splitter.Finish(ready, error);
    // Whatever Finish still hands over runs before an unclosed ending is reported.
    run_ready();
    if (!closed)
        highest = std::max(highest, tool.Fail(kExitDataError, source + " " + error));
    return highest;
}

}  // namespace kvtool
