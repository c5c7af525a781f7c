// What the tool's tests use on either OS: a run to the end, and command lines from words.
#include <sstream>

#include "tool_process.h"

namespace kvtest {

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& input,
                         const ToolEnv& env)
    : ToolProcess(KV_TOOL_PATH, args, input, env) {}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input,
                   const ToolEnv& env) {
    ToolProcess process(args, input, env);
    return process.Finish();
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const ToolEnv& env) {
    ToolProcess process(program, args, std::string(), env);
    return process.Finish(300000);
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

}  // namespace kvtest
