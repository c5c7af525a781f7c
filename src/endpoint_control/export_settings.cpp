/*
 * Writes the settings of endpoint_control by walking tables. ExportEndpointSettings writes the
 * installer subtrees and enabled directly, then hands kSettingRows to WriteRows, which looks up
 * each row's kind in kWriters and calls the function paired with it. Most of those functions read
 * the row's value through the shared esnac and write one element; others pass the work to a group
 * exporter or come back into WriteRows with a member table of their own. The order of the rows is
 * the order of the elements.
 */
#include "endpoint_control/export_settings.h"

#include <cstdint>
#include <string>

#include "schema/components.h"
#include "common/text.h"
#include "endpoint_control/export_groups.h"
#include "endpoint_control/export_ui.h"
#include "platform/secure.h"
#include "regtree/registry.h"
#include "regtree/registry_tree.h"
#include "regtree/xml_writer.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "schema/subtrees.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace kv {

namespace {

using RowWriter = void (*)(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac);

// ---- row writers ----

// value as read, else fallback.
void WriteNumber(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    // The fallback replaces only a failed read; a stored 0 is exported as 0.
    if (!esnac.GetDWORD(row.value, number))
        number = row.fallback;
    writer.WriteNumberElement(row.element, number, 0, 0);
}

// value as read; no element when it cannot be read.
void WriteNumberIfRead(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    if (esnac.GetDWORD(row.value, number))
        writer.WriteNumberElement(row.element, number, 0, 0);
}

// 1 when the value is exactly 1, else 0; no element when it cannot be read.
void WriteIsOneIfRead(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t number = 0;
    // A stored 2 is written as 0, not as 1.
    if (esnac.GetDWORD(row.value, number))
        writer.WriteNumberElement(row.element, number == 1 ? 1 : 0, 0, 0);
}

// 0 when the value (a "disable" switch) is read and set, 1 otherwise.
void WriteOnUnlessDisabled(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t disabled = 0;
    // A failed read counts as not disabled: a missing value or a stored 0 gives 1, a stored 5
    // gives 0.
    bool off = esnac.GetDWORD(row.value, disabled) && disabled != 0;
    writer.WriteNumberElement(row.element, off ? 0 : 1, 0, 0);
}

// The string as read; no element when it cannot be read.
void WriteTextIfRead(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    std::u16string text;
    if (esnac.GetString(row.value, text))
        writer.WriteElement(row.element, text, 0, 0);
}

// A secret: protected, as CDATA; no element when it cannot be read.
void WriteSecretIfRead(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    SecureWString text;
    // The third argument asks for CDATA and the fourth for the protected form; without the latter
    // the secret would go into the file in plain text.
    if (esnac.GetString(row.value, text.str()))
        writer.WriteElement(row.element, text.str(), 1, 1);
}

// The stored number is an index into kCertActions, the same table the import searches to turn the
// name back into a number.
void WriteCertAction(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t action = 0;
    if (!esnac.GetDWORD(row.value, action))
        action = row.fallback;
    const size_t known = sizeof(kCertActions) / sizeof(kCertActions[0]);
    // The bound comes from the table itself, so a number past its end is written as the first name
    // instead of reading outside the array.
    writer.WriteElement(row.element, action < known ? kCertActions[action] : kCertActions[0], 0, 0);
}

// "probe:keep_alive", both in seconds as signed decimals. row.value is the probe timeout.
void WriteTimeouts(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    uint32_t probe = 0;
    if (!esnac.GetDWORD(row.value, probe))
        probe = row.fallback;
    uint32_t keepAlive = 0;
    // Each half falls back separately, so a missing keep-alive does not discard a probe timeout
    // that was read.
    if (!esnac.GetDWORD(kSocketTimeouts.keepAliveValue, keepAlive))
        keepAlive = kSocketTimeouts.exportKeepAlive;
    // The casts make a stored 0xFFFFFFFF come out as -1, matching the import, which reads signed
    // numbers and stores them as unsigned.
    writer.WriteElement(row.element,
                        FormatText(u"%d:%d", static_cast<int>(probe), static_cast<int>(keepAlive)),
                        0, 0);
}

// For this kind row.element carries the text of the comment, not an element name.
void WriteComment(const ExportRow& row, CXmlWriter& writer, CRegistry&) {
    writer.AddComment(row.element);
}

// A number that no registry value stands behind.
void WriteConstant(const ExportRow& row, CXmlWriter& writer, CRegistry&) {
    writer.WriteNumberElement(row.element, row.fallback, 0, 0);
}

// The number comes from the utility library, where the import also sets it, so esnac is not used.
void WriteDemSwitch(const ExportRow& row, CXmlWriter& writer, CRegistry&) {
    writer.WriteNumberElement(row.element, cfg_get_lookwell_enabled(), 0, 0);
}

void WriteSkyhold(const ExportRow&, CXmlWriter& writer, CRegistry&) {
    ExportSkyholdGroup(writer);
}

// Hands esnac on, because the tab switches are read from the key it is already positioned on.
void WriteUi(const ExportRow&, CXmlWriter& writer, CRegistry& esnac) {
    ExportUiGroup(writer, esnac);
}

void WriteOnnetAddresses(const ExportRow&, CXmlWriter& writer, CRegistry&) {
    ExportOnnetAddresses(writer);
}

void WriteOnnetMacAddresses(const ExportRow&, CXmlWriter& writer, CRegistry&) {
    ExportOnnetMacAddresses(writer);
}

// Declared ahead because kWriters has to name these two, while their bodies need WriteRows, which
// itself reads kWriters.
void WriteAlerts(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac);
void WriteNotificationServer(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac);

// Ties a row kind to its function. A kind without an entry in kWriters is passed over by WriteRows
// with no element and no error, so a new kind needs its entry there.
struct KindWriter {
    ExportKind kind;
    RowWriter write;
};

// One row per kind of the export table.
constexpr KindWriter kWriters[] = {
    {ExportKind::Comment, WriteComment},
    {ExportKind::Number, WriteNumber},
    {ExportKind::NumberIfRead, WriteNumberIfRead},
    {ExportKind::IsOneIfRead, WriteIsOneIfRead},
    {ExportKind::OnUnlessDisabled, WriteOnUnlessDisabled},
    {ExportKind::TextIfRead, WriteTextIfRead},
    {ExportKind::SecretIfRead, WriteSecretIfRead},
    {ExportKind::CertAction, WriteCertAction},
    {ExportKind::Timeouts, WriteTimeouts},
    {ExportKind::Constant, WriteConstant},
    {ExportKind::DemSwitch, WriteDemSwitch},
    {ExportKind::Skyhold, WriteSkyhold},
    {ExportKind::Ui, WriteUi},
    {ExportKind::OnnetAddresses, WriteOnnetAddresses},
    {ExportKind::OnnetMacAddresses, WriteOnnetMacAddresses},
    {ExportKind::Alerts, WriteAlerts},
    {ExportKind::NotificationServer, WriteNotificationServer},
};

// Takes the table by reference so that its length is deduced, with no end marker or separate count
// to keep in step.
template <size_t N>
void WriteRows(const ExportRow (&rows)[N], CXmlWriter& writer, CRegistry& esnac) {
    for (const ExportRow& row : rows) {
        for (const KindWriter& entry : kWriters) {
            if (entry.kind == row.kind) {
                entry.write(row, writer, esnac);
                break;
            }
        }
    }
}

// Writes a nested group whose members are rows like those of the outer table. The element is
// opened before any member is read, so it appears even when no member writes anything, and it must
// be closed here or the rows that follow would land inside it.
template <size_t N>
void WriteGroup(const ExportRow& row, const ExportRow (&members)[N], CXmlWriter& writer,
                CRegistry& esnac) {
    writer.OpenElement(row.element);
    WriteRows(members, writer, esnac);
    writer.CloseElement(nullptr, 0, 0);
}

void WriteAlerts(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    WriteGroup(row, kAlertRows, writer, esnac);
}

void WriteNotificationServer(const ExportRow& row, CXmlWriter& writer, CRegistry& esnac) {
    WriteGroup(row, kNotificationServerRows, writer, esnac);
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

    // Only a result of exactly 1 counts as enabled; any other result is written as 0.
    writer.WriteNumberElement(u"enabled",
                              IsComponentEnabled(kEndpointControlComponent) == 1 ? 1 : 0, 0, 0);

    CRegistry esnac(true, true);
    esnac.PushKey();
    // All rows, nested groups included, read from this one position; a row writer that moved esnac
    // to another key would make the rows after it read from there.
    if (esnac.Open(kEndpointControlKey))
        WriteRows(kSettingRows, writer, esnac);
    // Stands outside the condition so that it balances PushKey even when the key cannot be opened.
    esnac.PopKey();
}

}  // namespace kv
