// The settings of an exported endpoint_control section, from the installer-only registry
// subtrees down to notification_server, in the order the section holds them. The compliance
// rules (nac) follow them and are written elsewhere.
#pragma once

namespace kv {

class CXmlWriter;

// Writes the settings inside the writer's open element (endpoint_control). The three subtrees
// auth_users, mgscert_list and Host_Verification come first, and only in an installer export.
// Everything after enabled needs the endpoint-control key; without it only enabled is written.
void ExportEndpointSettings(CXmlWriter& writer);

}  // namespace kv
