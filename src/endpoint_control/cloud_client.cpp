#include <memory>
#include <type_traits>

#include "platform/secure.h"
#include "regtree/registry.h"
#include "regtree/utility_handles.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "utilsdll.h"

namespace kv {

namespace {

// The secrets of the cloud client key are stored in the protected form. Names compare with
// letter case significant.
bool IsProtectedCloudValue(const std::u16string& name) {
    for (const CloudRow& row : kCloudTable) {
        if (row.secret && name == row.valueName)
            return true;
    }
    return false;
}

}  // namespace

void WriteCloudClientValue(std::u16string name, std::u16string value) {
    UtilKey key(reg_createkeyW(HKEY_LOCAL_MACHINE, kCloudClientKey));
    if (key) {
        if (IsProtectedCloudValue(name))
            reg_setstring_encW(key.Get(), name.c_str(), value.c_str());
        else
            reg_setstringW(key.Get(), name.c_str(), value.c_str());
    }
    // The value may be a token or a password.
    SecureWipeString(value);
}

}  // namespace kv
