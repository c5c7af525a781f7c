#include "endpoint_control/export_settings.h"

#include <cstdint>
#include <string>

#include "common/components.h"
#include "common/text.h"
#include "endpoint_control/export_groups.h"
#include "endpoint_control/export_ui.h"
#include "platform/secure.h"
#include "regtree/registry.h"
#include "regtree/registry_tree.h"
#include "regtree/xml_writer.h"
#include "schema/registry_keys.h"
#include "schema/subtrees.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

namespace {

struct SettingRow;
using RowWriter = void (*)(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac);

// One child of endpoint_control that comes from the endpoint-control key.
struct SettingRow {
    const char16_t* element;  // the element written; for a comment row, the comment's text
    const char16_t* value;    // the KV_ESNAC value it comes from, or null
    uint32_t fallback;        // the number written when the value cannot be read
    RowWriter write;
};

// ---- row writers ----

// value as read, else fallback.
void WriteNumber(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    if (!esnac.GetDWORD(row.value, number))
        number = row.fallback;
    writer.WriteNumberElement(row.element, number, 0, 0);
}

// value as read; no element when it cannot be read.
void WriteNumberIfRead(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    if (esnac.GetDWORD(row.value, number))
        writer.WriteNumberElement(row.element, number, 0, 0);
}

// 1 when the value is exactly 1, else 0; no element when it cannot be read.
void WriteIsOneIfRead(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    if (esnac.GetDWORD(row.value, number))
        writer.WriteNumberElement(row.element, number == 1 ? 1 : 0, 0, 0);
}

// 0 when the value (a "disable" switch) is read and set, 1 otherwise.
void WriteOnUnlessDisabled(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t disabled = 0;
    bool off = esnac.GetDWORD(row.value, disabled) && disabled != 0;
    writer.WriteNumberElement(row.element, off ? 0 : 1, 0, 0);
}

// The string as read; no element when it cannot be read.
void WriteTextIfRead(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    std::u16string text;
    if (esnac.GetString(row.value, text))
        writer.WriteElement(row.element, text, 0, 0);
}

// The action on an invalid management-server certificate, by its stored number.
const char16_t* const kCertActions[] = {u"warn", u"allow", u"deny"};

void WriteCertAction(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t action = 0;
    if (!esnac.GetDWORD(row.value, action))
        action = row.fallback;
    const size_t known = sizeof(kCertActions) / sizeof(kCertActions[0]);
    writer.WriteElement(row.element, action < known ? kCertActions[action] : kCertActions[0], 0, 0);
}

// "probe:keep_alive", both in seconds as signed decimals. row.value is the probe timeout.
constexpr const char16_t* kKeepAliveValue = u"connect_timeout_ka";
constexpr uint32_t kKeepAliveDefault = 15;

void WriteTimeouts(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t probe = 0;
    if (!esnac.GetDWORD(row.value, probe))
        probe = row.fallback;
    uint32_t keepAlive = 0;
    if (!esnac.GetDWORD(kKeepAliveValue, keepAlive))
        keepAlive = kKeepAliveDefault;
    writer.WriteElement(row.element,
                        FormatText(u"%d:%d", static_cast<int>(probe), static_cast<int>(keepAlive)),
                        0, 0);
}

void WriteComment(const SettingRow& row, CXmlWriter& writer, CRegistry&) {
    writer.AddComment(row.element);
}

// A number that no registry value stands behind.
void WriteConstant(const SettingRow& row, CXmlWriter& writer, CRegistry&) {
    writer.WriteNumberElement(row.element, row.fallback, 0, 0);
}

void WriteDemSwitch(const SettingRow& row, CXmlWriter& writer, CRegistry&) {
    writer.WriteNumberElement(row.element, cfg_get_lookwell_enabled(), 0, 0);
}

void WriteSkyhold(const SettingRow&, CXmlWriter& writer, CRegistry&) {
    ExportSkyholdGroup(writer);
}

void WriteUi(const SettingRow&, CXmlWriter& writer, CRegistry& esnac) {
    ExportUiGroup(writer, esnac);
}

void WriteOnnetAddresses(const SettingRow&, CXmlWriter& writer, CRegistry&) {
    ExportOnnetAddresses(writer);
}

void WriteOnnetMacAddresses(const SettingRow&, CXmlWriter& writer, CRegistry&) {
    ExportOnnetMacAddresses(writer);
}

void WriteNotificationServer(const SettingRow&, CXmlWriter& writer, CRegistry& esnac) {
    ExportNotificationServer(writer, esnac);
}

void WriteAlerts(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac);

const char16_t kTimeoutsComment[] =
    u"Format: <probe_timeout:keep_alive_timeout> in seconds. Default: <1:15>. Note: changing "
    u"connect timeouts might affect performance.";

// The children of endpoint_control after enabled, in the order written.
constexpr SettingRow kSettingRows[] = {
    {kTimeoutsComment, nullptr, 0, WriteComment},
    {u"socket_connect_timeouts", u"connect_timeout_probe", 1, WriteTimeouts},
    {u"enable_enforcement", u"enable_enforcement", 0, WriteIsOneIfRead},
    {u"disable_unregister", u"disable_unregister", 0, WriteNumber},
    {u"invalid_cert_action", u"invalid_mgs_cert_action", 0, WriteCertAction},
    {u"disable_plr_switch", u"disable_plr_switch", 0, WriteNumber},
    {u"show_bubble_notifications", u"disable_balloon", 0, WriteOnUnlessDisabled},
    {u"silent_registration", u"silent_registration", 0, WriteNumberIfRead},
    {u"enable_dns_cache", u"enable_dns_cache", 0, WriteNumber},
    {u"notify_plr_on_logoff", u"notify_plr_on_logoff", 0, WriteNumberIfRead},
    {u"avatar_enabled", u"avatar_enabled", 1, WriteNumber},
    {u"send_software_inventory", u"send_software_inventory", 0, WriteNumber},
    {u"vpn_expiration_time", u"vpn_expiration_time", 0, WriteTextIfRead},
    {u"enable_dem", nullptr, 0, WriteDemSwitch},
    {u"skyhold", nullptr, 0, WriteSkyhold},
    {u"ui", nullptr, 0, WriteUi},
    {u"onnet_addresses", nullptr, 0, WriteOnnetAddresses},
    {u"onnet_mac_addresses", nullptr, 0, WriteOnnetMacAddresses},
    {u"alerts", nullptr, 0, WriteAlerts},
    {u"local_subnets_only", nullptr, 0, WriteConstant},
    {u"notification_server", nullptr, 0, WriteNotificationServer},
};

// The children of alerts.
constexpr SettingRow kAlertRows[] = {
    {u"notify_server", u"notify_server", 1, WriteNumber},
    {u"alert_threshold", u"alert_threshold", 1, WriteNumber},
};

template <size_t N>
void WriteRows(const SettingRow (&rows)[N], CXmlWriter& writer, CRegistry& esnac) {
    for (const SettingRow& row : rows)
        row.write(row, writer, esnac);
}

void WriteAlerts(const SettingRow& row, CXmlWriter& writer, CRegistry& esnac) {
    writer.OpenElement(row.element);
    WriteRows(kAlertRows, writer, esnac);
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace

void ExportEndpointSettings(CXmlWriter& writer) {
    if (Session().installerExport != 0) {
        // Copied straight from the slot, so that no unwiped temporary holds it.
        const std::u16string_view slot = Session().PasswordText();
        SecureWString password;
        password.str().assign(slot.data(), slot.size());
        // The subtrees come before enabled, and only in an installer export.
        for (const SubtreeRow& tree : kSubtrees)
            ExportRegistryTree(writer, password.str(), tree.keyPath, tree.element);
    }

    writer.WriteNumberElement(u"enabled",
                              IsComponentEnabled(kEndpointControlComponent) == 1 ? 1 : 0, 0, 0);

    CRegistry esnac(true, true);
    esnac.PushKey();
    if (esnac.Open(kEndpointControlKey))
        WriteRows(kSettingRows, writer, esnac);
    esnac.PopKey();
}

}  // namespace kv
