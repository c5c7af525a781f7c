// A registry call's result code in words, for the tool's messages: no message shows a bare
// error number.
#pragma once

#include <string>

#include "platform/win32.h"

namespace kvtool {

// "access denied (error 5)", "the registry store is locked by another process (error 170)".
std::string RegistryStatusText(LSTATUS status);

}  // namespace kvtool
