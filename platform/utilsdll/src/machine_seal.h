// Sealing under this machine's own secret, for protected registry strings: what is sealed opens
// on this machine only, for any process, and the sealed form depends on nothing but the bytes.
// Linux: AES-256-GCM (see cipher.h) under the key in the machine key file. Windows: DPAPI in
// machine scope.
#pragma once

#include <vector>

#include "platform/secure.h"
#include "platform/win32.h"

namespace utilsdll {

// The smallest sealed form, in bytes: shorter data cannot be a sealed text.
DWORD MachineSealOverhead();

bool SealForMachine(const BYTE* plain, DWORD length, std::vector<BYTE>& sealed);
// False when sealed does not open on this machine (damaged, or made elsewhere).
bool OpenForMachine(const BYTE* sealed, DWORD length, kv::SecureBuffer<BYTE>& plain);

// Windows: releases what sealing keeps for the life of the library. Called as the library is
// unloaded; nothing seals or opens after it.
void ReleaseMachineSeal();

}  // namespace utilsdll
