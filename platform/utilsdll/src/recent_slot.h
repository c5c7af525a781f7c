// Small caches of keys kept in a vector whose room is reserved up front (entries never move, so
// no copy of a key is left behind): the slot a new entry goes into.
#pragma once

#include <cstddef>
#include <vector>

namespace utilsdll {

// A new entry while there is room, else the least recently used one (the smallest `used`).
template <typename Entry>
Entry& FreeOrLeastRecentSlot(std::vector<Entry>& entries, size_t capacity) {
    if (entries.size() < capacity) {
        entries.emplace_back();
        return entries.back();
    }
    Entry* slot = &entries[0];
    for (Entry& e : entries)
        if (e.used < slot->used)
            slot = &e;
    return *slot;
}

}  // namespace utilsdll
