// The grouped elements of an exported endpoint_control section: skyhold (the cloud client
// registration), onnet_addresses (SUBNET0, SUBNET1, ...), onnet_mac_addresses (one list text)
// (notification_server and alerts are plain rows of the export table).
#pragma once

namespace kv {

class CXmlWriter;

// Each writes its group inside the writer's open element.
void ExportSkyholdGroup(CXmlWriter& writer);
void ExportOnnetAddresses(CXmlWriter& writer);
void ExportOnnetMacAddresses(CXmlWriter& writer);

}  // namespace kv
