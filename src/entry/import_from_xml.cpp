// The exported ImportFromXml, and the thread's last error for callers that have no
// GetLastError of their own.
#include <cstdint>
#include <string>

#include "kvconfigd.h"

#include "entry/call_scope.h"
#include "entry/import_driver.h"
#include "platform/win32.h"
#include "session/call_session.h"
#include "utilsdll.h"

namespace {

constexpr uint32_t kInvalidParameter = 87;

}  // namespace

extern "C" {

KVCONFIGD_API int32_t ImportFromXml(const kv_wchar* path, const kv_wchar* /*reserved1*/,
                                    const kv_wchar* password, const kv_wchar* /*reserved2*/) {
    kv::CallScope scope;
    if (!scope.Active())
        return 2;
    kv::CallSession& session = kv::Session();
    const DWORD callerError = GetLastError();
    int32_t result = 2;
    bool completed = false;
    try {
        session.OpenLog();
        session.FillPassword(reinterpret_cast<const char16_t*>(password));
        const std::u16string file = path != nullptr
                                        ? std::u16string(reinterpret_cast<const char16_t*>(path))
                                        : std::u16string();
        result = kv::ImportConfiguration(file);
        completed = true;
    } catch (...) {
        // Only resource exhaustion gets here (the XML library and the containers allocate);
        // the transaction is rolled back below and the import reports that it did not load.
        kv::DropUnfinishedImport();
    }
    session.WipePassword();
    cfg_moderate_av_wf_configuration(0);
    // What the import wrote lands now, whole, and only then is the service told.
    if (!completed || !scope.Commit())
        result = 2;
    session.CloseLog();
    // The last error tells the caller about invalid settings, and only about them.
    SetLastError(session.invalidValue ? kInvalidParameter : callerError);
    return result;
}

KVCONFIGD_API uint32_t KvGetLastError(void) {
    return GetLastError();
}

KVCONFIGD_API void KvSetLastError(uint32_t code) {
    SetLastError(code);
}

}  // extern "C"
