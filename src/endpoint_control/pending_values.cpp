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

// False when the record could not be written.
bool WriteRecord(CRegistry& registry, const PendingValue& record) {
    if (record.type == REG_SZ) {
        std::u16string plain = DecodeProtectedText(record.text, Session().PasswordText());
        WipeAtExit wipe{plain};
        if (!EnterSubkey(registry, record))
            return false;
        if (plain.empty())
            return registry.DeleteValue(record.name);
        return registry.SetString(record.name, plain, record.protect);
    }
    if (record.type == REG_DWORD)
        return EnterSubkey(registry, record) && registry.SetDWORD(record.name, record.number);
    return true;
}

}  // namespace

void ApplyPendingValues(const std::u16string& moduleKey, PendingList& list) {
    const size_t tabs = list.size();
    ApplyVisibilityStep(list);
    CRegistry registry(true, false);
    const std::u16string keyPath = std::u16string(kProductKey) + u"\\" + moduleKey;
    const bool existed = registry.Open(keyPath);
    if (!existed && !registry.Create(keyPath)) {
        DiscardPendingValues(list);
        return;
    }
    const size_t end = existed && TabValuesUnchanged(moduleKey, list, tabs) ? tabs : list.size();
    // Front to back; the list is emptied once all are written rather than record by record.
    bool written = true;
    for (size_t i = 0; i < end; ++i) {
        registry.PushKey();
        written = WriteRecord(registry, list[i]) && written;
        registry.PopKey();
    }
    if (end > tabs)
        NoteTabValuesWritten(moduleKey, written);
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
