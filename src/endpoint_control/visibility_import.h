// The import side of console visibility: display elements and edr_collector add bits to the
// session's visibility mask, and in gateway and installer imports every application of a pending
// list also writes the nine tab values (1 = hidden) from the mask.
#pragma once

#include <cstdint>
#include <string>

#include "endpoint_control/pending_values.h"

namespace kv {

// An element text counts as yes only when it is "1".
bool CountsAsYes(const std::u16string& text);

// A display element of ui (display_antivirus, ...): its tab's bit joins the mask unless the text
// counts as yes. The caller has checked the import mode.
void ImportDisplayElement(const std::u16string& element, const std::u16string& text);

// edr_collector: switches the EDR feature (KV_EDR enabled, when component 29 is installed) and
// hides the EDR tab when off.
void ImportEdrCollector(const std::u16string& text);

// The first step of every application of a pending list: in a gateway or installer import that
// is not a gateway-address import, adds the bits of the tabs whose features are not installed,
// shows every tab when all would be hidden, and appends the nine tab values to list.
void ApplyVisibilityStep(PendingList& list);

// True when the tab values that ApplyVisibilityStep appended to list (from index `tabs` on)
// need not be written to moduleKey again: this call last wrote the same nine values there, and
// no record before them writes into the module key itself (a rule list writes only below it).
// Nothing else in an import writes or removes the tab values, and no other writer reaches the
// registry while the call holds it.
bool TabValuesUnchanged(const std::u16string& moduleKey, const PendingList& list, size_t tabs);
// What writing the tab values appended to a list left: all nine written to moduleKey, or, when
// a write failed, values that must be written again next time.
void NoteTabValuesWritten(const std::u16string& moduleKey, bool written);

}  // namespace kv
