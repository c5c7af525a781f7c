// The one import routine behind ImportFromXml and the import operations of AdvancedOp: the
// file's settings, the three registry subtrees it may carry, and the change notice.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Runs inside the caller's CallScope and call session (password filled, log open). 0 when the
// file was loaded and applied, 2 when it could not be loaded; the last error is set to 87 when
// the session's invalid-value flag is set. The change notice (code 26 in gateway imports, else
// 8) is deferred to the scope's commit.
int32_t ImportConfiguration(const std::u16string& path);

// After an import that did not complete (its transaction rolled back), nothing it gathered may
// carry over into the next one: the element path, the pending lists and the list members are
// dropped, the texts among them wiped.
void DropUnfinishedImport();

}  // namespace kv
