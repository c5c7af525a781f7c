// The machine's key for protected registry strings: 32 random bytes in "<store path>.key",
// readable by its owner only, made on first use.
#pragma once

#include <cstdint>

#include "crypto_primitives.h"

namespace utilsdll {

// Reads the key, making the file when there is none yet. False when the file cannot be made
// or holds anything but a key; a damaged file is never replaced (that would lose every value
// protected under it).
bool LoadMachineKey(uint8_t key[kAesKeyBytes]);

}  // namespace utilsdll
