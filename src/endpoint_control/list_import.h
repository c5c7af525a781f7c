// The list-shaped tags of an imported endpoint_control section: the gateway list plr_list, the
// on-net subnets onnet_addresses, the on-net MAC addresses onnet_mac_addresses and the server
// groups palisars and management_servers. The walk imports members before their group, so the
// members are gathered in process-wide accumulators and the group element writes and clears them.
#pragma once

#include <string>

#include "platform/secure.h"

namespace kv {

// Each handler takes the element's name and its text.
// plr_list: replaces RPLR0, RPLR1, ... unless the client is registered to a gateway (plr_sn).
void ImportPlrList(const std::u16string& name, const std::u16string& text);
// onnet_addresses and its address members: SUBNET0, SUBNET1, ...
void ImportOnnetAddresses(const std::u16string& name, const std::u16string& text);
// onnet_mac_addresses and its address members: the one value onnet_mac_addresses, lower case.
void ImportOnnetMacAddresses(const std::u16string& name, const std::u16string& text);
// palisars / management_servers, their palisar / server entries and the entries' members:
// plr_list / mgs_list.
void ImportServerEntries(const std::u16string& name, const std::u16string& text);

// The virtual domain of gateway entries that name none: set by the vdom tag, never cleared.
std::u16string& CurrentVdom();

// The accumulators, empty at load; each group or entry end clears its own.
struct ListAccumulators {
    std::u16string subnets;         // onnet_addresses members joined by ";"
    std::u16string macs;            // onnet_mac_addresses members joined by ";"
    std::u16string entrySerial;     // serial_number of the entry being read
    std::u16string entryName;       // name
    SecureWString entryPassword;    // registration_password, decoded
    std::u16string entryAddresses;  // addresses, separated by ";"
    SecureWString serverList;       // entries of the group being read, joined by ";"
};
ListAccumulators& ListState();

// Empties every accumulator, the secrets wiped (the virtual domain and the serial counter stay).
// Members whose group or entry never ended within the file they came from must not reach the
// lists of the next file imported.
void DiscardListAccumulators();

}  // namespace kv
