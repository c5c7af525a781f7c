// The ANSI code page of this process: KVCONFIG_ACP when it names one we support (1252, 65001),
// else the code page of the locale the environment selects. Decided once.
#pragma once

#include "winapi/winapi.h"

namespace kvwin {

UINT AnsiCodePage();

}  // namespace kvwin
