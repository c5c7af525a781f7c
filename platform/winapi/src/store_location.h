// Where the registry store lives when the caller names no file, and making its file ready.
#pragma once

#include <string>

#include "winapi/winapi.h"

namespace kvwin {

// KVCONFIG_REGISTRY, else for root /var/lib/kvconfig/registry.db, else
// ${XDG_STATE_HOME:-$HOME/.local/state}/kvconfig/registry.db.
std::string DefaultStorePath();

// Creates the missing folders above the file (mode 0700) and the file itself (mode 0600) when
// it is not there. An existing file keeps its mode.
LSTATUS PrepareStoreFile(const std::string& path);

}  // namespace kvwin
