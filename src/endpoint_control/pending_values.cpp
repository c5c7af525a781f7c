#include "endpoint_control/pending_values.h"

#include "endpoint_control/visibility_import.h"
#include "platform/secure.h"
#include "platform/unique_handle.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "session/call_session.h"

namespace kv {

namespace {

constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

// The key at subkey below parent (one trailing backslash dropped, as CRegistry takes paths),
// opened, else created, and held for the call under path. existed: false when it was created
// now. Null when it can be neither opened nor created.
HKEY OpenCallKey(HKEY parent, const std::u16string& subkey, const std::u16string& path,
                 bool* existed) {
    HeldKeys& held = Session().pendingValueKeys;
    const std::u16string name =
        !subkey.empty() && subkey.back() == u'\\' ? subkey.substr(0, subkey.size() - 1) : subkey;
    HKEY key = nullptr;
    *existed = RegOpenKeyExW(parent, name.c_str(), 0, kReadWrite, &key) == ERROR_SUCCESS;
    if (!*existed && RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     kReadWrite, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return held.Keep(path, platform::UniqueRegKey(key));
}

// The same key, the one held already when there is one (reused: true).
HKEY CallKey(HKEY parent, const std::u16string& subkey, const std::u16string& path, bool* existed,
             bool* reused) {
    if (HKEY key = Session().pendingValueKeys.Find(path)) {
        *existed = true;
        *reused = true;
        return key;
    }
    return OpenCallKey(parent, subkey, path, existed);
}

// The key a record goes to: the module key, or its subkey. Null when it cannot be reached.
HKEY RecordKey(const std::u16string& modulePath, const PendingValue& record, bool* reused) {
    bool existed = false;
    HKEY module = CallKey(HKEY_LOCAL_MACHINE, modulePath, modulePath, &existed, reused);
    if (module == nullptr || record.subkey.empty())
        return module;
    // The path is only spelt out for a key not held yet.
    if (HKEY subkey = Session().pendingValueKeys.Find(modulePath, record.subkey)) {
        *reused = true;
        return subkey;
    }
    return OpenCallKey(module, record.subkey, modulePath + u"\\" + record.subkey, &existed);
}

// Wipes a string in place when the scope ends (a decoded text is built straight into it, so no
// other copy of it is left behind here).
struct WipeAtExit {
    std::u16string& text;
    ~WipeAtExit() { SecureWipeString(text); }
};

// One write of the record (plain: its decoded text) into key.
bool WriteRecord(HKEY key, const PendingValue& record, const std::u16string& plain) {
    CRegistry registry(key, false);
    if (record.type == REG_DWORD)
        return registry.SetDWORD(record.name, record.number);
    if (plain.empty())
        return registry.DeleteValue(record.name);
    return registry.SetString(record.name, plain, record.protect);
}

// False when the record could not be written. A write through keys held from before that fails
// is tried once more through keys opened now: another program may have deleted a held key.
bool ApplyRecord(const std::u16string& modulePath, const PendingValue& record) {
    if (record.type != REG_SZ && record.type != REG_DWORD)
        return true;
    std::u16string plain;
    WipeAtExit wipe{plain};
    if (record.type == REG_SZ)
        plain = DecodeProtectedText(record.text, Session().PasswordText());
    for (;;) {
        bool reused = false;
        HKEY key = RecordKey(modulePath, record, &reused);
        if (key != nullptr && WriteRecord(key, record, plain))
            return true;
        if (!reused)
            return false;
        Session().pendingValueKeys.CloseAll();
    }
}

}  // namespace

void ApplyPendingValues(const std::u16string& moduleKey, PendingList& list) {
    const size_t tabs = list.size();
    ApplyVisibilityStep(list);
    const std::u16string keyPath = std::u16string(kProductKey) + u"\\" + moduleKey;
    bool existed = false;
    bool reused = false;
    if (CallKey(HKEY_LOCAL_MACHINE, keyPath, keyPath, &existed, &reused) == nullptr) {
        DiscardPendingValues(list);
        return;
    }
    const size_t end = existed && TabValuesUnchanged(moduleKey, list, tabs) ? tabs : list.size();
    // Front to back; the list is emptied once all are written rather than record by record.
    bool written = true;
    for (size_t i = 0; i < end; ++i)
        written = ApplyRecord(keyPath, list[i]) && written;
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
