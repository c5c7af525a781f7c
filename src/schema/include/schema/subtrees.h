// The whole key trees of the endpoint-control section, both ways: an import replaces the key tree
// of each row by the `value` elements of its element, an installer export writes the tree as
// that element.
#pragma once

#include <cstddef>

#include "schema/registry_keys.h"

namespace kv {

struct SubtreeRow {
    const char16_t* elementPath;  // below the root element, exact names
    const char16_t* keyPath;      // below HKEY_LOCAL_MACHINE
    const char16_t* element;      // the last name of elementPath, the element an export writes
};

inline constexpr SubtreeRow kSubtrees[] = {
    {u"endpoint_control\\auth_users", kAuthUsersKey, u"auth_users"},
    {u"endpoint_control\\mgscert_list", kMgsCertListKey, u"mgscert_list"},
    {u"endpoint_control\\Host_Verification", kHostVerificationKey, u"Host_Verification"},
};

// Each row's element is the last name of its element path.
constexpr bool ElementEndsPath(const SubtreeRow& row) {
    size_t path = 0;
    while (row.elementPath[path] != u'\0')
        ++path;
    size_t name = 0;
    while (row.element[name] != u'\0')
        ++name;
    if (name >= path || row.elementPath[path - name - 1] != u'\\')
        return false;
    for (size_t i = 0; i < name; ++i) {
        if (row.elementPath[path - name + i] != row.element[i])
            return false;
    }
    return true;
}
static_assert(ElementEndsPath(kSubtrees[0]) && ElementEndsPath(kSubtrees[1]) &&
                  ElementEndsPath(kSubtrees[2]),
              "a subtree's element is the last name of its path");

}  // namespace kv
