// The machine's identifier and the logged-on user, on Windows.
#include <string>

#include "environment.h"
#include "platform/win32.h"
#include "text_copy.h"
#include "unique_key.h"
#include "utilsdll.h"

namespace {

constexpr char16_t kMachineIdVariable[] = u"KVCONFIG_MACHINE_ID";
constexpr char16_t kLoggedUserVariable[] = u"KVCONFIG_LOGGED_USER";
constexpr char16_t kCryptographyKey[] = u"SOFTWARE\\Microsoft\\Cryptography";
constexpr char16_t kMachineGuidValue[] = u"MachineGuid";
constexpr DWORD kUserNameCapacity = 260;  // characters, terminating zero included
constexpr DWORD kMaxGuidChars = 256;

std::u16string Trim(const std::u16string& text) {
    const char16_t* space = u" \t\r\n\v\f";
    size_t first = text.find_first_not_of(space);
    if (first == std::u16string::npos)
        return std::u16string();
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// The MachineGuid that Windows keeps in the 64-bit view of the registry.
std::u16string MachineGuid() {
    utilsdll::UniqueKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCryptographyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                      key.Put()) != ERROR_SUCCESS)
        return std::u16string();
    char16_t guid[kMaxGuidChars + 1] = {};
    DWORD type = 0;
    DWORD bytes = kMaxGuidChars * sizeof(char16_t);
    if (RegQueryValueExW(key.Get(), kMachineGuidValue, nullptr, &type,
                         reinterpret_cast<BYTE*>(guid), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::u16string();
    return Trim(std::u16string(guid, bytes / sizeof(char16_t)).c_str());
}

std::u16string MachineId() {
    std::u16string chosen;
    if (utilsdll::ReadEnvironment(kMachineIdVariable, chosen) && !Trim(chosen).empty())
        return Trim(chosen);
    return MachineGuid();
}

std::u16string LoginUser() {
    char16_t name[kUserNameCapacity] = {};
    DWORD chars = kUserNameCapacity;
    if (!GetUserNameW(name, &chars))
        return std::u16string();
    return name;
}

}  // namespace

extern "C" {

// KVCONFIG_MACHINE_ID, else the machine GUID, trimmed and cut to capacity characters; buffer
// holds capacity + 1. FALSE (and the empty text) when neither gives an identifier.
BOOL GenerateUID2W(WCHAR* buffer, DWORD capacity) {
    if (buffer == nullptr)
        return FALSE;
    utilsdll::CopyCut(MachineId(), buffer, capacity);
    return buffer[0] != 0 ? TRUE : FALSE;
}

// KVCONFIG_LOGGED_USER when it is set (set and empty: nobody is logged on), else the user of
// this process. At most 259 characters. FALSE (and the empty text) when there is nobody.
BOOL GetLoggedUsername(WCHAR* buffer, DWORD /*flag*/, void* /*reserved*/) {
    if (buffer == nullptr)
        return FALSE;
    std::u16string name;
    if (!utilsdll::ReadEnvironment(kLoggedUserVariable, name))
        name = LoginUser();
    utilsdll::CopyCut(name, buffer, kUserNameCapacity - 1);
    return buffer[0] != 0 ? TRUE : FALSE;
}

}  // extern "C"
