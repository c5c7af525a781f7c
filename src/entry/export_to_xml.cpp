// The exported export calls: ExportToXml (the endpoint_control section appended to the caller's
// configuration file) and ExportPLRList (the gateway-list document). ExportToXml holds a
// CallScope for its whole run, ExportPLRList the process-wide lock; nothing either does raises
// anything to the caller.
#include <cstdint>
#include <mutex>
#include <string>

#include "document/export_document.h"
#include "entry/call_scope.h"
#include "kvconfigd.h"
#include "regtree/file_failure_log.h"
#include "session/call_session.h"

namespace {

const char16_t* Wide(const kv_wchar* text) {
    return reinterpret_cast<const char16_t*>(text);
}

// Wipes the session's password slot when the call's frame ends, on every path.
class PasswordSlot {
public:
    explicit PasswordSlot(const kv_wchar* password) { kv::Session().FillPassword(Wide(password)); }
    ~PasswordSlot() { kv::Session().WipePassword(); }
    PasswordSlot(const PasswordSlot&) = delete;
    PasswordSlot& operator=(const PasswordSlot&) = delete;
};

}  // namespace

extern "C" KVCONFIGD_API int32_t ExportToXml(const kv_wchar* path, const kv_wchar* /*reserved*/,
                                             const kv_wchar* password) {
    try {
        kv::CallScope scope;
        if (!scope.Active()) {
            // Nothing is read from a registry that the call cannot hold still: the caller's file
            // stays as it was.
            if (path != nullptr)
                kv::LogFileFailure(u"save", Wide(path), "open the registry transaction",
                                   "the registry store is held by another process for longer "
                                   "than the wait, or cannot be used");
            return -1;
        }
        int32_t result = -1;
        {
            PasswordSlot slot(password);
            if (path != nullptr)
                result = kv::ExportEndpointControl(Wide(path));
        }
        if (!scope.Commit())
            result = -1;
        return result;
    } catch (...) {
        return -1;
    }
}

extern "C" KVCONFIGD_API int32_t ExportPLRList(const kv_wchar* path, const kv_wchar* list) {
    try {
        // The gateway-list document touches no registry value: the call takes the process-wide
        // lock, but no registry transaction, so a busy store does not stop it.
        std::lock_guard<std::recursive_mutex> lock(kv::SessionLock());
        if (path == nullptr)
            return -1;
        return kv::ExportPLRListDocument(Wide(path), list != nullptr ? Wide(list) : u"");
    } catch (...) {
        return -1;
    }
}
