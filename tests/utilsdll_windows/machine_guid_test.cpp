// The machine identifier on Windows: without KVCONFIG_MACHINE_ID it is the MachineGuid that
// Windows keeps under HKLM\SOFTWARE\Microsoft\Cryptography.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"
#include "utilsdll.h"
#include "utilsdll/test_helpers.h"

namespace {

// Compares what GenerateUID2W returns with the MachineGuid read straight from the registry, or
// with KVCONFIG_MACHINE_ID when that is set. The 64-bit view is asked for because a 32-bit process
// would otherwise be redirected to another key.
std::u16string MachineGuid() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Cryptography", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return std::u16string();
    char16_t guid[128] = {};
    // Holds back one unit, so the zeroed array stays terminated even if the stored string is not.
    DWORD bytes = sizeof(guid) - sizeof(char16_t);
    LSTATUS status = RegQueryValueExW(key, u"MachineGuid", nullptr, nullptr,
                                      reinterpret_cast<BYTE*>(guid), &bytes);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::u16string(guid) : std::u16string();
}

TEST(MachineGuid, IsTheIdentifierWithoutTheSetting) {
    kvtest::ScopedEnv unset("KVCONFIG_MACHINE_ID", nullptr);
    const std::u16string guid = MachineGuid();
    ASSERT_FALSE(guid.empty()) << "this system keeps no MachineGuid";
    WCHAR buffer[64] = {};
    EXPECT_TRUE(GenerateUID2W(buffer, 63));
    // The buffer has room for 63 characters and a terminator, so a longer value is compared by its
    // start.
    EXPECT_EQ(std::u16string(buffer), guid.substr(0, 63));
}

TEST(MachineGuid, TheSettingWins) {
    kvtest::ScopedEnv id("KVCONFIG_MACHINE_ID", "chosen-id");
    WCHAR buffer[64] = {};
    EXPECT_TRUE(GenerateUID2W(buffer, 63));
    EXPECT_EQ(std::u16string(buffer), u"chosen-id");
}

}  // namespace
