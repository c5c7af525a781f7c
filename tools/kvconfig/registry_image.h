// A registry key and everything below it, read into memory in the registry's own enumeration
// order: what a dry run compares before and after the import it runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/secure.h"
#include "platform/win32.h"

namespace kvtool {

struct ImageValue {
    std::u16string name;  // empty: the key's default value
    DWORD type = REG_NONE;
    std::string data;
    // A protected registry string (sealed under the machine key, a fresh nonce at every write):
    // its plain text, so that a secret written again unchanged compares equal.
    std::optional<kv::SecureWString> plain;
};

struct ImageKey {
    std::u16string name;  // the key's own name, as stored (empty for a root)
    std::vector<ImageValue> values;
    std::vector<ImageKey> subkeys;
};

// Reads the key open as key and everything below it into image. ERROR_SUCCESS, or the status
// of the read that failed, with failed_path naming its key below full_path.
LSTATUS ReadRegistryImage(HKEY key, const std::u16string& full_path, ImageKey& image,
                          std::u16string& failed_path);

}  // namespace kvtool
