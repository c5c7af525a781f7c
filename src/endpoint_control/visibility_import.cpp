/*
 * Gathers which tabs an import hides as bits of the session's visibilityMask and turns the mask
 * into registry records. The display and EDR elements set bits first; ApplyVisibilityStep then
 * adds the tabs without an installed feature and appends one record per table row to the pending
 * list. TabValuesUnchanged lets the caller skip those records when the same mask already went to
 * the same key, which NoteTabValuesWritten remembers after a write.
 */
#include "endpoint_control/visibility_import.h"

#include <memory>
#include <optional>
#include <type_traits>

#include "regtree/utility_handles.h"
#include "schema/components.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

namespace {

constexpr uint32_t kEdrTabBit = 0x100;

bool AnyComponentInstalled(const VisibilityRow& row) {
    for (uint32_t id : row.importComponents) {
        // An id of 0 marks an unused slot; a row with no other ids counts as not installed.
        if (id != 0 && IsComponentInstalled(id))
            return true;
    }
    return false;
}

// The bits of the tabs none of whose features is installed, read once per call (an import
// applies a pending list per rule, and each application asks).
uint32_t TabsWithoutFeature() {
    // Being optional, it tells a result of 0 bits apart from one not read yet.
    std::optional<uint32_t>& known = Session().tabsWithoutFeature;
    if (!known) {
        uint32_t bits = 0;
        for (const VisibilityRow& row : kVisibilityTable) {
            if (!AnyComponentInstalled(row))
                bits |= row.bit;
        }
        known = bits;
    }
    return *known;
}

}  // namespace

// Only the exact text "1" is a yes; "true", "01" and empty text all count as no.
bool CountsAsYes(const std::u16string& text) {
    return text == u"1";
}

// A yes leaves the mask alone, so it cannot show a tab again that was hidden before. Unknown
// element names are ignored.
void ImportDisplayElement(const std::u16string& element, const std::u16string& text) {
    if (CountsAsYes(text))
        return;
    for (const VisibilityRow& row : kVisibilityTable) {
        if (element == row.element) {
            Session().visibilityMask |= row.bit;
            return;
        }
    }
}

void ImportEdrCollector(const std::u16string& text) {
    const uint32_t on = CountsAsYes(text) ? 1 : 0;
    UtilKey key(reg_openkeyW(HKEY_LOCAL_MACHINE, kEdrKey));
    if (!key)
        key.Reset(reg_createkeyW(HKEY_LOCAL_MACHINE, kEdrKey));
    // The value needs the installed component, whereas the tab bit below follows the setting
    // alone.
    if (key && IsComponentInstalled(kEdrComponent))
        reg_setDWORDW(key.Get(), u"enabled", on);
    if (on == 0)
        Session().visibilityMask |= kEdrTabBit;
}

void ApplyVisibilityStep(PendingList& list) {
    CallSession& session = Session();
    if (!(session.gatewayImport || session.installerImport) || session.gatewayIpImport)
        return;
    session.visibilityMask |= TabsWithoutFeature();
    // Hiding every tab is turned into hiding none.
    if (session.visibilityMask == kAllTabsHidden)
        session.visibilityMask = 0;
    // In bit order.
    for (uint32_t bit = 1; bit <= kAllTabsHidden; bit <<= 1) {
        for (const VisibilityRow& row : kVisibilityTable) {
            if (row.bit != bit)
                continue;
            PendingValue record;
            record.name = row.value;
            record.type = REG_DWORD;
            // 1 means hidden: mask 0x5 gives 1 for the rows of bits 1 and 4 and 0 for that of bit
            // 2.
            record.number = (session.visibilityMask & row.bit) != 0 ? 1 : 0;
            list.push_back(std::move(record));
        }
    }
}

bool TabValuesUnchanged(const std::u16string& moduleKey, const PendingList& list, size_t tabs) {
    const CallSession& session = Session();
    if (tabs >= list.size() || !session.tabValuesWritten ||
        *session.tabValuesWritten != session.visibilityMask || session.tabValuesKey != moduleKey)
        return false;
    for (size_t i = 0; i < tabs; ++i) {
        // A record without a subkey goes into the module key itself, beside the tab values, and
        // might change one of them.
        if (list[i].subkey.empty())
            return false;
    }
    return true;
}

void NoteTabValuesWritten(const std::u16string& moduleKey, bool written) {
    CallSession& session = Session();
    // After a failed write the stored state is unknown, so forgetting the mask makes the next call
    // write the tab values again.
    if (!written) {
        session.tabValuesWritten.reset();
        return;
    }
    session.tabValuesWritten = session.visibilityMask;
    session.tabValuesKey = moduleKey;
}

}  // namespace kv
