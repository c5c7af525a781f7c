#include "endpoint_control/pending_values.h"

#include "endpoint_control/visibility_import.h"
#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "session/call_session.h"

namespace kv {

namespace {

// Makes the record's subkey (if any) the current key of registry. False when it can be neither
// opened nor created.
bool EnterSubkey(CRegistry& registry, const PendingValue& record) {
    if (record.subkey.empty())
        return true;
    return registry.Open(record.subkey) || registry.Create(record.subkey);
}

// Wipes a string in place when the scope ends (a decoded text is built straight into it, so no
// other copy of it is left behind here).
struct WipeAtExit {
    std::u16string& text;
    ~WipeAtExit() { SecureWipeString(text); }
};

void WriteRecord(CRegistry& registry, const PendingValue& record) {
    if (record.type == REG_SZ) {
        std::u16string plain = DecodeProtectedText(record.text, Session().PasswordText());
        WipeAtExit wipe{plain};
        if (!EnterSubkey(registry, record))
            return;
        if (plain.empty())
            registry.DeleteValue(record.name);
        else
            registry.SetString(record.name, plain, record.protect);
    } else if (record.type == REG_DWORD) {
        if (EnterSubkey(registry, record))
            registry.SetDWORD(record.name, record.number);
    }
}

}  // namespace

void ApplyPendingValues(const std::u16string& moduleKey, PendingList& list) {
    ApplyVisibilityStep(list);
    CRegistry registry(true, false);
    const std::u16string keyPath = std::u16string(kProductKey) + u"\\" + moduleKey;
    if (!registry.Open(keyPath) && !registry.Create(keyPath)) {
        DiscardPendingValues(list);
        return;
    }
    // Front to back; the list is emptied once all are written rather than record by record.
    for (const PendingValue& record : list) {
        registry.PushKey();
        WriteRecord(registry, record);
        registry.PopKey();
    }
    DiscardPendingValues(list);
}

void ClearAbsentOptionalValues(const PendingList& list) {
    CRegistry registry(true, false);
    if (!registry.Open(kEndpointControlKey))
        return;
    for (const char16_t* optional : kOptionalValues) {
        bool named = false;
        for (const PendingValue& record : list) {
            if (record.name == optional) {
                named = true;
                break;
            }
        }
        if (!named)
            registry.DeleteValue(optional);
    }
}

}  // namespace kv
