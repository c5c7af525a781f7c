// Linux: the other process is a forked child.
#include "other_process.h"
#include "support/child_process.h"

namespace kvtest {

int InOtherProcess(const char* name) {
    const OtherProcessBody body = FindOtherProcessBody(name);
    return body == nullptr ? -1 : InChild(body);
}

}  // namespace kvtest
