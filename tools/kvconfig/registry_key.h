// One open registry key, closed when the object goes away.
#pragma once

#include "platform/unique_handle.h"

namespace kvtool {

using RegistryKey = platform::UniqueRegKey;

}  // namespace kvtool
