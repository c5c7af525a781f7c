// The whole key trees of the endpoint-control section that an import replaces from the file:
// the `value` elements of each element named here become the key tree of its row.
#pragma once

namespace kv {

struct SubtreeRow {
    const char16_t* elementPath;  // below the root element, exact names
    const char16_t* keyPath;      // below HKEY_LOCAL_MACHINE
};

inline constexpr SubtreeRow kSubtrees[] = {
    {u"endpoint_control\\auth_users", u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users"},
    {u"endpoint_control\\mgscert_list", u"software\\Quillmar\\Tallowin\\KV_ESNAC\\mgscert_list"},
    {u"endpoint_control\\Host_Verification",
     u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Host_Verification"},
};

}  // namespace kv
