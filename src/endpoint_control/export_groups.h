// The grouped elements of an exported endpoint_control section: skyhold (the cloud client
// registration), onnet_addresses (SUBNET0, SUBNET1, ...), onnet_mac_addresses (one list text)
// and notification_server (the secondary ping server and its registration password).
#pragma once

namespace kv {

class CRegistry;
class CXmlWriter;

// Each writes its group inside the writer's open element. esnac: read-only, positioned on
// KV_ESNAC.
void ExportSkyholdGroup(CXmlWriter& writer);
void ExportOnnetAddresses(CXmlWriter& writer);
void ExportOnnetMacAddresses(CXmlWriter& writer);
void ExportNotificationServer(CXmlWriter& writer, CRegistry& esnac);

}  // namespace kv
