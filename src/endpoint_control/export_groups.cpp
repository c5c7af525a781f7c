/*
 * Writes three grouped elements of an exported endpoint_control section from registry values. Each
 * function opens its group, adds a child for each value it can read and closes the group again, so
 * the writer ends at the nesting level it started from. A missing list is exported as one empty
 * address, whereas an unreadable cloud value just has no child in skyhold.
 */
#include "endpoint_control/export_groups.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "endpoint_control/server_lists.h"
#include "platform/secure.h"
#include "regtree/registry.h"
#include "regtree/utility_handles.h"
#include "regtree/xml_writer.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"

namespace kv {

namespace {

void WriteEmptyAddress(CXmlWriter& writer) {
    writer.WriteElement(u"address", u"", 0, 0);
}

}  // namespace

void ExportSkyholdGroup(CXmlWriter& writer) {
    writer.OpenElement(u"skyhold");
    for (const CloudRow& row : kCloudTable) {
        if (!row.exported)
            continue;
        // A secret leaves the registry only in protected form; without a password it stays out.
        if (auto text = ReadCloudClientValue(row.valueName))
            writer.WriteElement(row.element, text->str(), 0, row.secret ? 1 : 0);
    }
    writer.CloseElement(nullptr, 0, 0);
}

void ExportOnnetAddresses(CXmlWriter& writer) {
    writer.OpenElement(u"onnet_addresses");
    UtilKey key = OpenUtilKey(kEndpointControlKey);
    if (key && reg_valueexistsbykeyW(key.Get(), u"SUBNET0")) {
        // SUBNET0, SUBNET1, ... up to the first one that cannot be read.
        for (int n = 0;; ++n) {
            // With SUBNET0, SUBNET1 and SUBNET3 stored, the loop writes two addresses and stops at
            // n = 2, so SUBNET3 is not reached.
            UtilText address = ReadUtilString(key.Get(), FormatText(u"SUBNET%d", n).c_str());
            if (!address)
                break;
            writer.WriteElement(u"address", address.Get(), 0, 0);
        }
    } else {
        WriteEmptyAddress(writer);
    }
    writer.CloseElement(nullptr, 0, 0);
}

void ExportOnnetMacAddresses(CXmlWriter& writer) {
    writer.OpenElement(u"onnet_mac_addresses");
    UtilKey key = OpenUtilKey(kEndpointControlKey);
    // A key that cannot be opened and a value that cannot be read both leave list empty, so both
    // end in the placeholder branch.
    UtilText list = key ? ReadUtilString(key.Get(), u"onnet_mac_addresses") : UtilText();
    if (list) {
        std::vector<std::u16string> addresses;
        SplitText(list.Get(), u";", addresses);
        for (const std::u16string& address : addresses)
            writer.WriteElement(u"address", address, 0, 0);
    } else {
        WriteEmptyAddress(writer);
    }
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace kv
