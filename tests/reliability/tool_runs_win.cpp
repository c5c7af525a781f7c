// The tool's runs on Windows: the tests' own child process (CreateProcessW, tool/tool_process.h).
#ifdef _WIN32
#include "reliability/reliability_support.h"
#include "tool/tool_process.h"

namespace kvrel {

ToolRun RunTool(const std::vector<std::string>& args, const Env& env) {
    kvtest::ToolEnv changes;
    for (const auto& [name, value] : env) {
        if (value == kUnset)
            changes.emplace_back(name, std::nullopt);
        else
            changes.emplace_back(name, value);
    }
    const kvtest::ToolResult result =
        kvtest::RunToEnd(KV_TOOL_PATH, args, std::string(), changes, 300000);
    ToolRun run;
    run.exitCode = result.status;
    run.out = result.out;
    run.err = result.err;
    return run;
}

}  // namespace kvrel
#endif
