// The ui group of an exported endpoint_control section: one display element per console tab,
// 1 when the tab is shown. A tab whose feature is not installed is exported as not shown.
#pragma once

namespace kv {

class CRegistry;
class CXmlWriter;

// Writes ui inside the writer's open element. esnac: read-only, positioned on KV_ESNAC.
void ExportUiGroup(CXmlWriter& writer, CRegistry& esnac);

}  // namespace kv
