// The tables of the endpoint-control import: the dispatch table, which recognises each setting
// of the section by the current element path, and the tag table of the settings that become one
// pending value. Data only, so that every reader of configuration files (the import itself, and
// the tool's file check) goes by the very same rows.
#pragma once

#include <cstddef>

namespace kv {

// The element path of a setting must hold \tallowin_configuration\endpoint_control, and must not
// hold \tallowin_configuration\partial_configuration.
constexpr char16_t kConfigurationRoot[] = u"tallowin_configuration";
constexpr char16_t kSectionElement[] = u"endpoint_control";
constexpr char16_t kPartialSection[] = u"partial_configuration";
// The root's name as the XML library holds it (UTF-8).
constexpr char kConfigurationRootUtf8[] = "tallowin_configuration";

constexpr bool SameAscii(const char* narrow, const char16_t* wide) {
    size_t i = 0;
    while (narrow[i] != '\0' && static_cast<char16_t>(narrow[i]) == wide[i])
        ++i;
    return narrow[i] == '\0' && wide[i] == u'\0';
}
static_assert(SameAscii(kConfigurationRootUtf8, kConfigurationRoot), "one root name");

// Element names of one pattern: a backslash before each, searched for in the element path.
struct PathPattern {
    const char16_t* parts[4];
};

constexpr PathPattern Names(const char16_t* a, const char16_t* b = nullptr,
                            const char16_t* c = nullptr, const char16_t* d = nullptr) {
    return PathPattern{{a, b, c, d}};
}

constexpr size_t PartCount(const PathPattern& pattern) {
    size_t count = 0;
    while (count < 4 && pattern.parts[count] != nullptr)
        ++count;
    return count;
}

enum class Place {
    Anywhere,  // the path contains the pattern
    PathEnd,   // the path ends with it
};

enum class Mode {
    Any,
    NotNewerFile,          // only when the file is not from a newer generator
    GatewayOrInstaller,    // only in gateway and installer imports
    GatewayIpOrInstaller,  // only in gateway-address and installer imports
};

// What the row's handler does with the element.
enum class Action {
    Enabled,         // the enabled tag: yes/no, checked, and only with endpoint control installed
    SocketTimeouts,  // two numbers, "probe:keep-alive"
    TagTable,        // one pending value, as the tag table's row for the tag says
    Edr,             // the EDR switch (yes/no) and its tab
    Vdom,            // a tag-table text that also becomes the current virtual domain
    GatewayList,     // plr_list
    Subnets,         // onnet_addresses and its members
    Macs,            // onnet_mac_addresses and its members
    Servers,         // palisars and management_servers, their entries and members
    Display,         // a console tab's display element (yes/no)
    Cloud,           // skyhold
    Rules,           // the compliance rules under nac
    Dem,             // the DEM switch (yes/no), written at once
};

// A row holds when its mode allows it and one of its patterns is found; the first row that
// holds decides. The tag a handler is given is the last name of the row's first pattern.
struct DispatchRow {
    Place place;
    PathPattern patterns[4];
    Mode mode;
    Action action;
};

inline constexpr DispatchRow kDispatchTable[] = {
    {Place::PathEnd, {Names(u"enabled")}, Mode::Any, Action::Enabled},
    {Place::Anywhere, {Names(u"socket_connect_timeouts")}, Mode::Any, Action::SocketTimeouts},
    {Place::Anywhere, {Names(u"enable_enforcement")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"show_bubble_notifications")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"enable_dns_cache")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"disable_unregister")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"edr_collector")}, Mode::Any, Action::Edr},
    {Place::Anywhere, {Names(u"confirm_migration")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"invalid_cert_action")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"group_tag")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"vdom")}, Mode::Any, Action::Vdom},
    {Place::Anywhere, {Names(u"standalone_invitation_code")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"disable_plr_switch")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"silent_registration")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"override_invitation_code")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"notify_plr_on_logoff")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"avatar_enabled")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"vpn_expiration_time")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"send_software_inventory")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"alerts", u"notify_server")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"alerts", u"alert_threshold")}, Mode::Any, Action::TagTable},
    {Place::Anywhere, {Names(u"plr_list")}, Mode::Any, Action::GatewayList},
    {Place::Anywhere, {Names(u"onnet_addresses")}, Mode::NotNewerFile, Action::Subnets},
    {Place::Anywhere, {Names(u"onnet_mac_addresses")}, Mode::NotNewerFile, Action::Macs},
    {Place::Anywhere,
     {Names(u"palisars"), Names(u"management_servers")},
     Mode::Any,
     Action::Servers},
    {Place::Anywhere,
     {Names(u"ui", u"display_antivirus")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere,
     {Names(u"ui", u"display_webfilter")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere,
     {Names(u"ui", u"display_firewall")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere, {Names(u"ui", u"display_vpn")}, Mode::GatewayOrInstaller, Action::Display},
    {Place::Anywhere,
     {Names(u"ui", u"display_vulnerability_scan")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere,
     {Names(u"ui", u"display_sandbox")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere, {Names(u"ui", u"display_ztna")}, Mode::GatewayOrInstaller, Action::Display},
    {Place::Anywhere,
     {Names(u"ui", u"display_compliance")},
     Mode::GatewayOrInstaller,
     Action::Display},
    {Place::Anywhere, {Names(u"local_subnets_only")}, Mode::GatewayIpOrInstaller, Action::TagTable},
    {Place::Anywhere, {Names(u"skyhold")}, Mode::Any, Action::Cloud},
    {Place::Anywhere,
     {Names(u"nac", u"processes", u"process", u"signature"), Names(u"nac", u"processes"),
      Names(u"nac", u"files"), Names(u"nac", u"registry")},
     Mode::Any,
     Action::Rules},
    {Place::Anywhere, {Names(u"enable_dem")}, Mode::Any, Action::Dem},
};

// The tag a row's handler is given: the last name of the row's first pattern.
constexpr const char16_t* RowTag(const DispatchRow& row) {
    return row.patterns[0].parts[PartCount(row.patterns[0]) - 1];
}

// The flags of the call session that the modes of the rows look at.
struct ImportModes {
    bool gatewayImport = false;
    bool gatewayIpImport = false;
    bool installerImport = false;
    bool newerFile = false;
};

constexpr bool ModeAllows(Mode mode, const ImportModes& modes) {
    switch (mode) {
        case Mode::Any:
            return true;
        case Mode::NotNewerFile:
            return !modes.newerFile;
        case Mode::GatewayOrInstaller:
            return modes.gatewayImport || modes.installerImport;
        case Mode::GatewayIpOrInstaller:
            return modes.gatewayIpImport || modes.installerImport;
    }
    return false;
}

// ---- the tag table: tags that become one pending value of the section ----

enum class Data {
    YesNo,          // 1 when the text counts as yes, else 0
    InvertedYesNo,  // 0 when the text counts as yes, else 1
    Text,           // the text itself; an empty text deletes the value
    CertAction,     // deny 2, allow 1, anything else 0 (letter case ignored)
    Number,         // the text read as a signed decimal number, stored as its 32-bit pattern
};

struct TagRow {
    const char16_t* tag;
    const char16_t* valueName;
    Data data;
};

// enabled and socket_connect_timeouts have handlers of their own.
inline constexpr TagRow kTagTable[] = {
    {u"enable_enforcement", u"enable_enforcement", Data::YesNo},
    {u"show_bubble_notifications", u"disable_balloon", Data::InvertedYesNo},
    {u"enable_dns_cache", u"enable_dns_cache", Data::YesNo},
    {u"disable_unregister", u"disable_unregister", Data::YesNo},
    {u"confirm_migration", u"confirm_migration", Data::YesNo},
    {u"invalid_cert_action", u"invalid_mgs_cert_action", Data::CertAction},
    {u"group_tag", u"group_tag", Data::Text},
    {u"vdom", u"vdom", Data::Text},
    {u"standalone_invitation_code", u"standalone_invitation_code", Data::Text},
    {u"disable_plr_switch", u"disable_plr_switch", Data::YesNo},
    {u"silent_registration", u"silent_registration", Data::YesNo},
    {u"override_invitation_code", u"override_invitation_code", Data::YesNo},
    {u"notify_plr_on_logoff", u"notify_plr_on_logoff", Data::YesNo},
    {u"avatar_enabled", u"avatar_enabled", Data::YesNo},
    {u"vpn_expiration_time", u"vpn_expiration_time", Data::Text},
    {u"send_software_inventory", u"send_software_inventory", Data::YesNo},
    {u"notify_server", u"notify_server", Data::YesNo},
    {u"alert_threshold", u"alert_threshold", Data::Number},
    {u"local_subnets_only", u"local_subnets_only", Data::YesNo},
};

// The row of a tag, or null.
constexpr const TagRow* FindTagRow(const char16_t* tag) {
    for (const TagRow& row : kTagTable) {
        size_t i = 0;
        while (row.tag[i] != u'\0' && row.tag[i] == tag[i])
            ++i;
        if (row.tag[i] == tag[i])
            return &row;
    }
    return nullptr;
}

}  // namespace kv
