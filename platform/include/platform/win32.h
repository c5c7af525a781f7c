// The Win32 names the module calls, on either OS: the real API on Windows, our own layer on
// Linux. Module code includes this header and nothing OS-specific.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlwapi.h>
#include "platform/win32_char16.h"
#else
#include "winapi/winapi.h"
#endif
