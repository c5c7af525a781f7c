// The registry writes that an import gathers before it applies them in one go: the pending value
// record, the section list (the endpoint_control settings) and the rule list (one compliance
// rule). Data only; endpoint_control/pending_values.h applies them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct PendingValue {
    std::u16string name;
    std::u16string subkey;  // below the module key; empty for the module key itself
    uint32_t type = 1;      // 1 REG_SZ, 4 REG_DWORD; others are passed over
    uint32_t number = 0;
    std::u16string text;   // may be protected ("EncX ", "Enc "); empty deletes the value
    uint32_t protect = 0;  // store the text in the utility library's protected form
};

using PendingList = std::vector<PendingValue>;

// The two process-wide lists, empty at load; a list is emptied only by applying or discarding it.
PendingList& SectionList();
PendingList& RuleList();

// Empties list without writing it, wiping the texts (an import that ends with records it never
// applied must not hand them on to the next one).
void DiscardPendingValues(PendingList& list);

}  // namespace kv
