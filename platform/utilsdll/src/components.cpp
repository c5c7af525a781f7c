// Component state and the other client facts the module asks for, all kept in the registry
// under HKEY_LOCAL_MACHINE\software\Quillmar\Tallowin.
#include <string>

#include "heap_buffer.h"
#include "unique_key.h"
#include "utilsdll.h"

namespace {

using utilsdll::UniqueKey;

constexpr char16_t kClientKey[] = u"software\\Quillmar\\Tallowin";
constexpr char16_t kComponentsKey[] = u"software\\Quillmar\\Tallowin\\components\\";
constexpr char16_t kDemKey[] = u"software\\Quillmar\\Tallowin\\KV_DEM";
constexpr char16_t kEndpointControlKey[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";

// The number stored at name under path; missing (key, value or a non-DWORD value) gives 0.
DWORD ReadNumber(const std::u16string& path, const WCHAR* name) {
    UniqueKey key = utilsdll::OpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ);
    DWORD value = 0;
    if (!key || !reg_getDWORDW(key.Get(), name, &value))
        return 0;
    return value;
}

std::u16string ComponentKey(DWORD id) {
    std::u16string digits;
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + id % 10));
        id /= 10;
    } while (id != 0);
    return kComponentsKey + digits;
}

// Buffer size for GenerateUID2W when it stands in for the client identifier.
constexpr DWORD kMachineIdCapacity = 63;

}  // namespace

extern "C" {

// "installed" non-zero under components\<id>.
BOOL IsComponentInstalled(DWORD id) {
    return ReadNumber(ComponentKey(id), u"installed") != 0 ? TRUE : FALSE;
}

// 1 when "enabled" under components\<id> is 1, else 0.
DWORD IsComponentEnabled(DWORD id) {
    return ReadNumber(ComponentKey(id), u"enabled") == 1 ? 1 : 0;
}

// The string "guid" under the client key when it is there and not empty, else the machine
// identifier. Released with reg_free.
BOOL cfg_get_tallowin_guid(WCHAR** text) {
    if (text == nullptr)
        return FALSE;
    UniqueKey key = utilsdll::OpenKey(HKEY_LOCAL_MACHINE, kClientKey, KEY_READ);
    WCHAR* guid = nullptr;
    if (key && reg_getstringW(key.Get(), u"guid", &guid, 0) && guid != nullptr) {
        if (guid[0] != 0) {
            *text = guid;
            return TRUE;
        }
        reg_free(guid);
    }
    utilsdll::HeapPtr<WCHAR> id = utilsdll::HeapAlloc<WCHAR>(kMachineIdCapacity + 1);
    if (!id || !GenerateUID2W(id.get(), kMachineIdCapacity))
        return FALSE;
    *text = id.release();
    return TRUE;
}

// The DEM switch: "enabled" under KV_DEM; 1 when it is non-zero.
DWORD cfg_get_lookwell_enabled(void) {
    return ReadNumber(kDemKey, u"enabled") != 0 ? 1 : 0;
}

// Stores 1 for any non-zero flag, else 0, creating KV_DEM when needed.
BOOL cfg_set_lookwell_enabled(DWORD enabled) {
    UniqueKey key(reg_createkeyW(HKEY_LOCAL_MACHINE, kDemKey));
    if (!key)
        return FALSE;
    return reg_setDWORDW(key.Get(), u"enabled", enabled != 0 ? 1 : 0);
}

// Registered to a gateway: the endpoint-control key holds the value "plr_sn".
BOOL cfg_is_registered_to_plr(void) {
    UniqueKey key = utilsdll::OpenKey(HKEY_LOCAL_MACHINE, kEndpointControlKey, KEY_READ);
    return key && reg_valueexistsbykeyW(key.Get(), u"plr_sn") ? TRUE : FALSE;
}

// Called at the end of every import to let the antivirus and web-filter components adjust
// their settings to what was imported. This build keeps no such settings of its own, so there
// is nothing to adjust: it changes nothing and has no visible effect.
void cfg_moderate_av_wf_configuration(DWORD /*reserved*/) {}

}  // extern "C"
