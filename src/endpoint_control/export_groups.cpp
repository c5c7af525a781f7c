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

namespace kv {

namespace {

void WriteEmptyAddress(CXmlWriter& writer) {
    writer.WriteElement(u"address", u"", 0, 0);
}

}  // namespace

void ExportSkyholdGroup(CXmlWriter& writer) {
    writer.OpenElement(u"skyhold");
    if (auto server = ReadCloudServer())
        writer.WriteElement(u"server", *server, 0, 0);
    if (auto code = ReadCloudInvitationCode())
        writer.WriteElement(u"invitation_code", *code, 0, 0);
    // The token leaves the registry only in protected form; without a password it stays out.
    if (auto token = ReadCloudClientValue(u"client_token"))
        writer.WriteElement(u"cloud_token", token->str(), 0, 1);
    writer.CloseElement(nullptr, 0, 0);
}

void ExportOnnetAddresses(CXmlWriter& writer) {
    writer.OpenElement(u"onnet_addresses");
    UtilKey key = OpenUtilKey(kEndpointControlKey);
    if (key && reg_valueexistsbykeyW(key.Get(), u"SUBNET0")) {
        // SUBNET0, SUBNET1, ... up to the first one that cannot be read.
        for (int n = 0;; ++n) {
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

void ExportNotificationServer(CXmlWriter& writer, CRegistry& esnac) {
    writer.OpenElement(u"notification_server");
    std::u16string address;
    if (esnac.GetString(u"SecondaryPingServer", address))
        writer.WriteElement(u"address", address, 0, 0);
    SecureWString password;
    if (esnac.GetString(u"secondary_password", password.str()))
        writer.WriteElement(u"registration_password", password.str(), 1, 1);
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace kv
