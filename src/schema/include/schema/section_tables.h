// The tables of the endpoint-control section beside the dispatch and tag tables: the export's
// settings in the order it writes them, the console tabs, the cloud registration values. Data
// only: the import and the export run on these rows, and the tool's reference of the file reads
// the very same ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kv {

// ---- the export's settings ----

// How a row's element is made from the endpoint-control key.
enum class ExportKind {
    Comment,             // an XML comment; element holds its text
    Number,              // the DWORD as read, else fallback
    NumberIfRead,        // the DWORD as read; no element when it cannot be read
    IsOneIfRead,         // 1 when the DWORD is exactly 1, else 0; no element when unreadable
    OnUnlessDisabled,    // 0 when the DWORD (a "disable" switch) is read and not 0, else 1
    TextIfRead,          // the string as read; no element when it cannot be read
    SecretIfRead,        // the string, protected and as CDATA; no element when unreadable
    CertAction,          // the DWORD (else fallback) as its word in kCertActions
    Timeouts,            // "probe:keep-alive" from two DWORDs (kSocketTimeouts)
    Constant,            // the number fallback; no registry value is read
    DemSwitch,           // the DEM switch of the utility library
    Skyhold,             // group: kCloudTable's exported rows from cloud_client
    Ui,                  // group: one display element per row of kVisibilityTable that has one
    OnnetAddresses,      // group: address per SUBNET0, SUBNET1, ...
    OnnetMacAddresses,   // group: address per piece of the value onnet_mac_addresses
    Alerts,              // group: kAlertRows
    NotificationServer,  // group: kNotificationServerRows
};

struct ExportRow {
    const char16_t* element;  // the element written; for a comment row, the comment's text
    const char16_t* value;    // the KV_ESNAC value it comes from, or null
    uint32_t fallback;        // the number written when the value cannot be read
    ExportKind kind;
};

inline constexpr char16_t kTimeoutsComment[] =
    u"Format: <probe_timeout:keep_alive_timeout> in seconds. Default: <1:15>. Note: changing "
    u"connect timeouts might affect performance.";

// The children of endpoint_control after enabled, in the order written. Without the
// endpoint-control key none of them is written.
inline constexpr ExportRow kSettingRows[] = {
    {kTimeoutsComment, nullptr, 0, ExportKind::Comment},
    {u"socket_connect_timeouts", u"connect_timeout_probe", 1, ExportKind::Timeouts},
    {u"enable_enforcement", u"enable_enforcement", 0, ExportKind::IsOneIfRead},
    {u"disable_unregister", u"disable_unregister", 0, ExportKind::Number},
    {u"invalid_cert_action", u"invalid_mgs_cert_action", 0, ExportKind::CertAction},
    {u"disable_plr_switch", u"disable_plr_switch", 0, ExportKind::Number},
    {u"show_bubble_notifications", u"disable_balloon", 0, ExportKind::OnUnlessDisabled},
    {u"silent_registration", u"silent_registration", 0, ExportKind::NumberIfRead},
    {u"enable_dns_cache", u"enable_dns_cache", 0, ExportKind::Number},
    {u"notify_plr_on_logoff", u"notify_plr_on_logoff", 0, ExportKind::NumberIfRead},
    {u"avatar_enabled", u"avatar_enabled", 1, ExportKind::Number},
    {u"send_software_inventory", u"send_software_inventory", 0, ExportKind::Number},
    {u"vpn_expiration_time", u"vpn_expiration_time", 0, ExportKind::TextIfRead},
    {u"enable_dem", nullptr, 0, ExportKind::DemSwitch},
    {u"skyhold", nullptr, 0, ExportKind::Skyhold},
    {u"ui", nullptr, 0, ExportKind::Ui},
    {u"onnet_addresses", nullptr, 0, ExportKind::OnnetAddresses},
    {u"onnet_mac_addresses", nullptr, 0, ExportKind::OnnetMacAddresses},
    {u"alerts", nullptr, 0, ExportKind::Alerts},
    {u"local_subnets_only", nullptr, 0, ExportKind::Constant},
    {u"notification_server", nullptr, 0, ExportKind::NotificationServer},
};

// The children of alerts.
inline constexpr ExportRow kAlertRows[] = {
    {u"notify_server", u"notify_server", 1, ExportKind::Number},
    {u"alert_threshold", u"alert_threshold", 1, ExportKind::Number},
};

// The children of notification_server.
inline constexpr ExportRow kNotificationServerRows[] = {
    {u"address", u"SecondaryPingServer", 0, ExportKind::TextIfRead},
    {u"registration_password", u"secondary_password", 0, ExportKind::SecretIfRead},
};

// invalid_cert_action: the stored number is the word's index (letter case ignored on import);
// an unknown word imports as 0, an unknown number exports as the first word.
inline constexpr const char16_t* kCertActions[] = {u"warn", u"allow", u"deny"};

// socket_connect_timeouts: "probe:keep-alive" in seconds, two DWORDs of KV_ESNAC. The import and
// the export start from different numbers where one is missing.
struct SocketTimeoutValues {
    const char16_t* probeValue;
    const char16_t* keepAliveValue;
    int32_t importProbe;       // the import's number when the text gives none
    int32_t importKeepAlive;   // likewise, for a text without a second number
    uint32_t exportKeepAlive;  // the export's number when connect_timeout_ka cannot be read
};
inline constexpr SocketTimeoutValues kSocketTimeouts = {u"connect_timeout_probe",
                                                        u"connect_timeout_ka", 1, 5, 15};

// Values of the endpoint-control key that an imported section removes unless it sets them.
inline constexpr const char16_t* kOptionalValues[] = {
    u"confirm_migration",
    u"enable_dns_cache",
};

// ---- console tabs ----

// One console tab: its bit in the visibility mask, its DWORD in KV_ESNAC (1 = hidden), the
// element the import reads and the export writes (inside ui, except edr_collector), the
// components of which the import wants one installed for the tab to be shown, and those of which
// the export wants one installed to read the value (none: the tab is not exported). 0 ends a
// component list. In the order of the ui group.
struct VisibilityRow {
    uint32_t bit;
    const char16_t* value;
    const char16_t* element;
    uint32_t importComponents[2];
    uint32_t exportComponents[2];
};

inline constexpr VisibilityRow kVisibilityTable[] = {
    {0x001, u"av_tab_hidden", u"display_antivirus", {1, 24}, {1, 0}},
    {0x002, u"wf_tab_hidden", u"display_webfilter", {4, 0}, {4, 0}},
    {0x004, u"fw_tab_hidden", u"display_firewall", {3, 0}, {3, 0}},
    {0x008, u"vpn_tab_hidden", u"display_vpn", {2, 11}, {2, 11}},
    {0x010, u"vuln_tab_hidden", u"display_vulnerability_scan", {12, 0}, {12, 0}},
    {0x020, u"sandbox_tab_hidden", u"display_sandbox", {16, 0}, {16, 0}},
    {0x080, u"ztna_tab_hidden", u"display_ztna", {25, 0}, {25, 0}},
    {0x040, u"compliance_tab_hidden", u"display_compliance", {10, 0}, {10, 0}},
    {0x100, u"edr_tab_hidden", u"edr_collector", {29, 0}, {0, 0}},
};

// The mask with every tab hidden.
constexpr uint32_t kAllTabsHidden = 0x1FF;

// ---- cloud registration ----

// The members of skyhold and the values of KV_ESNAC\cloud_client behind them. The import writes
// each member at once; protected values are stored in the utility library's protected form and
// carried in the file as protected texts; the export writes the exported rows.
struct CloudRow {
    const char16_t* element;
    const char16_t* valueName;
    bool secret;
    bool exported;
};

inline constexpr CloudRow kCloudTable[] = {
    {u"server", u"server", false, true},
    {u"invitation_code", u"invitation_code", false, true},
    {u"cloud_token", u"client_token", true, true},
    {u"registration_password", u"registration_password", true, false},
};

// ---- list members ----

// The member of each on-net list (onnet_addresses, onnet_mac_addresses).
inline constexpr char16_t kListMember[] = u"address";

// The server groups: the group element, the name of its entries, and whether it is the
// management-server list (mgs_list) rather than the gateway list (plr_list). An entry of either
// name ends an entry in either group.
struct ServerGroupRow {
    const char16_t* group;
    const char16_t* entry;
    bool managementServers;
};

inline constexpr ServerGroupRow kServerGroups[] = {
    {u"palisars", u"palisar", false},
    {u"management_servers", u"server", true},
};

// The members of a server entry.
inline constexpr char16_t kEntrySerial[] = u"serial_number";
inline constexpr char16_t kEntryName[] = u"name";
inline constexpr char16_t kEntryPassword[] = u"registration_password";  // a protected text
inline constexpr char16_t kEntryAddresses[] = u"addresses";
inline constexpr const char16_t* kEntryMembers[] = {kEntrySerial, kEntryName, kEntryPassword,
                                                    kEntryAddresses};

}  // namespace kv
