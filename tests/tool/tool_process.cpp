// What the tool's tests use on either OS: a run to the end, and command lines from words.
#include <cstdio>
#include <sstream>

#include "tool_process.h"

namespace kvtest {

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& input,
                         const ToolEnv& env)
    : ToolProcess(KV_TOOL_PATH, args, input, env) {}

ToolResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input, const ToolEnv& env, int timeout_ms) {
    // The status a Windows process ends with when a DLL's start refused to run it: the
    // program's own code never ran, so starting it again repeats nothing it did.
    constexpr int kStartFailed = static_cast<int>(0xC0000142u);
    constexpr int kStarts = 3;
    for (int start = 1;; ++start) {
        ToolProcess process(program, args, input, env);
        ToolResult result = process.Finish(timeout_ms);
        if (result.status != kStartFailed || !result.out.empty() || !result.err.empty() ||
            start == kStarts)
            return result;
        std::fprintf(stderr,
                     "tool_process: %s ended with 0xC0000142 before it wrote anything (start %d "
                     "of %d); starting it again\n",
                     program.c_str(), start, kStarts);
    }
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const ToolEnv& env) {
    return RunToEnd(KV_TOOL_PATH, args, input, env, 60000);
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ToolEnv& env) {
    return RunToEnd(program, args, std::string(), env, 300000);
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace kvtest
