// Which row of the dispatch table (import_tables.h) handles an element: decided from the
// element's path (a backslash before each element name from the root down) and the import modes
// alone, so that the import and the tool's file check take every element the same way.
#pragma once

#include <string>

#include "schema/import_tables.h"

namespace kv {

// Whether path lies in the endpoint-control section: it holds the root and the section element
// (\tallowin_configuration\endpoint_control) and not the root and partial_configuration, letter
// case ignored.
bool InEndpointControlSection(const std::u16string& path);

// The first row of the dispatch table that holds for path in modes (its mode allows it, and one
// of its patterns is found where the row looks); null when none does. modes null: every row's
// mode allows it.
const DispatchRow* FindDispatchRow(const std::u16string& path, const ImportModes* modes);

}  // namespace kv
