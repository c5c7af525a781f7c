#include "session/pending_list.h"

#include "platform/secure.h"

namespace kv {

PendingList& SectionList() {
    static PendingList list;
    return list;
}

PendingList& RuleList() {
    static PendingList list;
    return list;
}

// The texts may be secrets (passwords of rule and section records).
void DiscardPendingValues(PendingList& list) {
    for (PendingValue& record : list)
        SecureWipeString(record.text);
    list.clear();
}

}  // namespace kv
