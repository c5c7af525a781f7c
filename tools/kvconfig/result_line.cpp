/*
 * Formats the result of a library call as a line of text and maps the same numbers to the tool's
 * exit status.
 */
#include "result_line.h"

#include "exit_status.h"

namespace kvtool {

namespace {
constexpr uint32_t kInvalidParameter = 87;
}

std::string CallResultLine(const std::string& label, int32_t result) {
    return label + ": result " + std::to_string(result);
}

std::string ImportResultLine(const std::string& label, int32_t result, uint32_t last_error) {
    return CallResultLine(label, result) + ", last error " + std::to_string(last_error);
}

int CallExitStatus(int32_t result) {
    switch (result) {
        case 0:
            return kExitOk;
        case 2:
            return kExitNotLoaded;
        default:
            return kExitFailed;
    }
}

int ImportExitStatus(int32_t result, uint32_t last_error) {
    // The last error counts only beside result 0: result 2 with last error 87 still gives
    // kExitNotLoaded.
    if (result == 0 && last_error == kInvalidParameter)
        return kExitInvalidValue;
    return CallExitStatus(result);
}

}  // namespace kvtool
