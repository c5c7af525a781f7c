// Registry writes that an import gathers and applies in one go: the pending value record, the
// section list (the endpoint_control settings) and the rule list (one compliance rule).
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

// The two process-wide lists, empty at load; a list is emptied only by applying it.
PendingList& SectionList();
PendingList& RuleList();

// Writes every record of list under software\Quillmar\Tallowin\<moduleKey> and empties it (in
// gateway and installer imports the nine visibility values are appended first).
void ApplyPendingValues(const std::u16string& moduleKey, PendingList& list);
// Deletes confirm_migration and enable_dns_cache of KV_ESNAC unless a record of list names them.
void ClearAbsentOptionalValues(const PendingList& list);
// Empties list without writing it, wiping the texts (an import that ends with records it never
// applied must not hand them on to the next one).
void DiscardPendingValues(PendingList& list);

}  // namespace kv
