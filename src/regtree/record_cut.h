// Where a key tree's value records can be cut in two whose writes may run side by side.
#pragma once

#include <cstddef>
#include <vector>

#include "regtree/registry_tree.h"

namespace kv {

// Records fewer than this are written in one part: a thread costs more than it saves.
inline constexpr size_t kFewestRecordsToCut = 256;

// The index of a key's first record near the middle of records, when no registry value is named
// on both sides of it: whatever order the two sides' writes then run in, the last write of each
// value is the one it is in the file. records.size() when they cannot be cut that way: fewer
// than kFewestRecordsToCut, one key's records from the middle to the end, a value named on both
// sides, a key or name that is not plain ASCII (the registry compares names without case, and
// only the case of ASCII is folded here), or a key text that is not a plain path.
size_t IndependentCut(const std::vector<ValueRecord>& records);

}  // namespace kv
