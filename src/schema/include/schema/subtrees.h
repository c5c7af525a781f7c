// The whole key trees of the endpoint-control section that an import replaces from the file:
// the `value` elements of each element named here become the key tree of its row.
#pragma once

#include "common/registry_keys.h"

namespace kv {

struct SubtreeRow {
    const char16_t* elementPath;  // below the root element, exact names
    const char16_t* keyPath;      // below HKEY_LOCAL_MACHINE
};

inline constexpr SubtreeRow kSubtrees[] = {
    {u"endpoint_control\\auth_users", kAuthUsersKey},
    {u"endpoint_control\\mgscert_list", kMgsCertListKey},
    {u"endpoint_control\\Host_Verification", kHostVerificationKey},
};

}  // namespace kv
