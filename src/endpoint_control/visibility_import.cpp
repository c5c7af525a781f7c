#include "endpoint_control/visibility_import.h"

#include <memory>
#include <type_traits>

#include "common/components.h"
#include "regtree/utility_handles.h"
#include "schema/registry_keys.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

namespace {

// One console tab: its bit in the mask, its registry value in KV_ESNAC (1 = hidden), the
// element that the import reads, and the components of which at least one must be installed
// for the tab to be shown (0 ends the list).
struct VisibilityRow {
    uint32_t bit;
    const char16_t* value;
    const char16_t* element;
    uint32_t components[2];
};

constexpr VisibilityRow kVisibilityTable[] = {
    {0x001, u"av_tab_hidden", u"display_antivirus", {1, 24}},
    {0x002, u"wf_tab_hidden", u"display_webfilter", {4, 0}},
    {0x004, u"fw_tab_hidden", u"display_firewall", {3, 0}},
    {0x008, u"vpn_tab_hidden", u"display_vpn", {2, 11}},
    {0x010, u"vuln_tab_hidden", u"display_vulnerability_scan", {12, 0}},
    {0x020, u"sandbox_tab_hidden", u"display_sandbox", {16, 0}},
    {0x040, u"compliance_tab_hidden", u"display_compliance", {10, 0}},
    {0x080, u"ztna_tab_hidden", u"display_ztna", {25, 0}},
    {0x100, u"edr_tab_hidden", u"edr_collector", {29, 0}},
};

constexpr uint32_t kEdrTabBit = 0x100;

bool AnyComponentInstalled(const VisibilityRow& row) {
    for (uint32_t id : row.components) {
        if (id != 0 && IsComponentInstalled(id))
            return true;
    }
    return false;
}

}  // namespace

bool CountsAsYes(const std::u16string& text) {
    return text == u"1";
}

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
    if (key && IsComponentInstalled(kEdrComponent))
        reg_setDWORDW(key.Get(), u"enabled", on);
    if (on == 0)
        Session().visibilityMask |= kEdrTabBit;
}

void ApplyVisibilityStep(PendingList& list) {
    CallSession& session = Session();
    if (!(session.gatewayImport || session.installerImport) || session.gatewayIpImport)
        return;
    for (const VisibilityRow& row : kVisibilityTable) {
        if (!AnyComponentInstalled(row))
            session.visibilityMask |= row.bit;
    }
    if (session.visibilityMask == kAllTabsHidden)
        session.visibilityMask = 0;
    for (const VisibilityRow& row : kVisibilityTable) {
        PendingValue record;
        record.name = row.value;
        record.type = REG_DWORD;
        record.number = (session.visibilityMask & row.bit) != 0 ? 1 : 0;
        list.push_back(std::move(record));
    }
}

}  // namespace kv
