// The .reg edits that turn one registry image into another: what a dry run prints.
#pragma once

#include <string>

#include "reg_writer.h"
#include "registry_image.h"

namespace kvtool {

struct RegDiffCounts {
    size_t keys_deleted = 0;
    size_t keys_written = 0;  // new keys, and keys with value edits
    size_t values_deleted = 0;
    size_t values_written = 0;
};

// Writes to writer the edits that turn before into after, both the key at full_path: [-KEY]
// for a key that went, "name"=- for a value that went, new and changed values in full, and new
// keys whole. A protected string whose secret is the same is not written again (its bytes
// differ with every write, their plain text does not). Deletions of a key's values come before
// its writes, and deleted subkeys before
// the subkeys written. Names compare exactly, letter case included: a key or value whose name
// changed only in case is deleted and written anew, so that reg import of the edits gives the
// after image byte for byte, names included.
RegDiffCounts WriteRegDiff(const std::u16string& full_path, const ImageKey& before,
                           const ImageKey& after, RegWriter& writer);

}  // namespace kvtool
