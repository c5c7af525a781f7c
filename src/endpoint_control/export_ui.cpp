#include "endpoint_control/export_ui.h"

#include <cstdint>

#include "regtree/registry.h"
#include "regtree/xml_writer.h"
#include "utilsdll.h"

namespace kv {

namespace {

struct DisplayRow {
    const char16_t* element;
    const char16_t* hiddenValue;  // REG_DWORD of KV_ESNAC, non-zero: the tab is hidden
    uint32_t component;           // the feature behind the tab
    uint32_t otherComponent;      // a second feature that also counts, or 0
};

// In the order the section lists them.
constexpr DisplayRow kDisplayRows[] = {
    {u"display_antivirus", u"av_tab_hidden", 1, 0},
    {u"display_webfilter", u"wf_tab_hidden", 4, 0},
    {u"display_firewall", u"fw_tab_hidden", 3, 0},
    {u"display_vpn", u"vpn_tab_hidden", 2, 11},
    {u"display_vulnerability_scan", u"vuln_tab_hidden", 12, 0},
    {u"display_sandbox", u"sandbox_tab_hidden", 16, 0},
    {u"display_ztna", u"ztna_tab_hidden", 25, 0},
    {u"display_compliance", u"compliance_tab_hidden", 10, 0},
};

bool RowInstalled(const DisplayRow& row) {
    return IsComponentInstalled(row.component) ||
           (row.otherComponent != 0 && IsComponentInstalled(row.otherComponent));
}

}  // namespace

void ExportUiGroup(CXmlWriter& writer, CRegistry& esnac) {
    writer.OpenElement(u"ui");
    for (const DisplayRow& row : kDisplayRows) {
        uint32_t hidden = 1;
        if (RowInstalled(row)) {
            hidden = 0;  // a value that cannot be read counts as shown
            if (!esnac.GetDWORD(row.hiddenValue, hidden))
                hidden = 0;
        }
        writer.WriteNumberElement(row.element, hidden == 0 ? 1 : 0, 0, 0);
    }
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace kv
