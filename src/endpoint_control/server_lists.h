// The server lists of the endpoint-control key (software\Quillmar\Tallowin\KV_ESNAC): the
// numbered gateway entries RPLR0, RPLR1, ..., the configured gateway list plr_list, the
// management-server list mgs_list, and the cloud management-server flag cloud_mgs. List texts
// hold entries separated by ";"; an entry of plr_list and mgs_list is
// serial:name:password:address:port:vdom, the password in plain text (the values are stored
// protected).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/secure.h"
#include "platform/win32.h"

namespace kv {

// Stores the non-empty entries of text as RPLR0, RPLR1, ... (protected) and removes the entries
// that follow them up to the first missing index. key: the endpoint-control key, write access.
void WriteGatewayList(HKEY key, const std::u16string& text);

// Stores text (protected) as mgs_list when isMgs, else as plr_list; storing plr_list also removes
// RDPLR0, RDPLR1, ... up to the first missing index.
void SetServerList(HKEY key, const std::u16string& text, bool isMgs);

// The values server and invitation_code of KV_ESNAC\cloud_client; nullopt when the key or the
// value is missing.
std::optional<std::u16string> ReadCloudServer();
std::optional<std::u16string> ReadCloudInvitationCode();

// Any string value of KV_ESNAC\cloud_client in plain text (client_token and
// registration_password are stored protected); nullopt when the key or the value is missing.
std::optional<SecureWString> ReadCloudClientValue(const char16_t* name);

// Stores cloud_mgs = 1 when on is non-zero, else 0, when the endpoint-control key opens.
void SetCloudMgsFlag(uint32_t on);

// The read side. key: the endpoint-control key (read access is enough).
// RPLR0, RPLR1, ... in order, up to the first index that cannot be read.
std::vector<SecureWString> ReadGatewayList(HKEY key);
// plr_list (isMgs false) or mgs_list in plain text; nullopt when it cannot be read.
std::optional<SecureWString> ReadServerList(HKEY key, bool isMgs);

}  // namespace kv
