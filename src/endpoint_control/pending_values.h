// How an import applies the registry writes it gathered (session/pending_list.h): the section
// list and the rule list go into the module key in one go.
#pragma once

#include <string>

#include "session/pending_list.h"

namespace kv {

// Writes every record of list under software\Quillmar\Tallowin\<moduleKey> and empties it (in
// gateway and installer imports the nine visibility values are appended first).
void ApplyPendingValues(const std::u16string& moduleKey, PendingList& list);
// Deletes confirm_migration and enable_dns_cache of KV_ESNAC unless a record of list names them.
void ClearAbsentOptionalValues(const PendingList& list);

}  // namespace kv
