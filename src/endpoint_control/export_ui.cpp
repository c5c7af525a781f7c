/*
 * Writes the ui group by turning each exported row of the visibility table into a 1 or 0, from the
 * installed components and the stored hide switch.
 */
#include "endpoint_control/export_ui.h"

#include <cstdint>

#include "regtree/registry.h"
#include "regtree/xml_writer.h"
#include "schema/section_tables.h"
#include "utilsdll.h"

namespace kv {

namespace {

bool ExportedInstalled(const VisibilityRow& row) {
    // Zero ids are unused slots; one installed component is enough.
    for (uint32_t id : row.exportComponents) {
        if (id != 0 && IsComponentInstalled(id))
            return true;
    }
    return false;
}

bool Exported(const VisibilityRow& row) {
    return row.exportComponents[0] != 0;
}

}  // namespace

void ExportUiGroup(CXmlWriter& writer, CRegistry& esnac) {
    writer.OpenElement(u"ui");
    for (const VisibilityRow& row : kVisibilityTable) {
        if (!Exported(row))
            continue;
        // Stays 1, giving 0 in the file, when none of the row's components is installed.
        uint32_t hidden = 1;
        if (ExportedInstalled(row)) {
            hidden = 0;  // a value that cannot be read counts as shown
            if (!esnac.GetDWORD(row.value, hidden))
                hidden = 0;
        }
        writer.WriteNumberElement(row.element, hidden == 0 ? 1 : 0, 0, 0);
    }
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace kv
