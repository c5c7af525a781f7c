// Windows: a saved file keeps what the file system holds about it besides its content, its
// access list (read before and after with GetFileSecurityW) and its attributes.
#ifdef _WIN32

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_save.h"
#include "support/file_access_list.h"
#include "support/scratch_store.h"

namespace {

using kvtest::FileAccessList;

// The rights that the list grants to everyone (the world SID).
DWORD WorldMask(const std::vector<unsigned char>& list) {
    unsigned char world[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof(world);
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize))
        return 0;
    PACL acl = reinterpret_cast<PACL>(const_cast<unsigned char*>(list.data()));
    DWORD mask = 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (::GetAce(acl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (::EqualSid(&allowed->SidStart, world))
                mask |= allowed->Mask;
        }
    }
    return mask;
}

// A protected access list of its own, unlike what a new file gets: everyone may read and write,
// the built-in administrators do all.
bool SetOwnDacl(const std::wstring& path) {
    unsigned char world[SECURITY_MAX_SID_SIZE];
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD worldSize = sizeof(world);
    DWORD adminsSize = sizeof(admins);
    if (!::CreateWellKnownSid(WinWorldSid, nullptr, world, &worldSize) ||
        !::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize))
        return false;
    std::vector<unsigned char> acl(1024);
    PACL dacl = reinterpret_cast<PACL>(acl.data());
    SECURITY_DESCRIPTOR descriptor;
    return ::InitializeAcl(dacl, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
           ::AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, world) &&
           ::AddAccessAllowedAce(dacl, ACL_REVISION, GENERIC_ALL, admins) &&
           ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&descriptor, TRUE, dacl, FALSE) &&
           ::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED) &&
           ::SetFileSecurityW(path.c_str(),
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              &descriptor);
}

TEST(FileSaveSecurity, ASavedFileKeepsItsAccessListAndAttributes) {
    kvtest::ScratchDir dir;
    const std::string path = dir.File("caller.xml");
    const std::wstring wide(path.begin(), path.end());  // an ASCII scratch folder
    kvtest::WriteFileBytes(path, "<old/>\n");
    ASSERT_TRUE(SetOwnDacl(wide));
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN));
    const std::vector<unsigned char> before = FileAccessList(wide);
    ASSERT_FALSE(before.empty());
    // The list took: everyone may write, which no new file allows.
    ASSERT_NE(WorldMask(before) & FILE_WRITE_DATA, 0u);

    const platform::SaveResult result =
        platform::SaveFile(path, [](std::FILE* file) { return std::fputs("<new/>\n", file) >= 0; });
    ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;

    EXPECT_EQ(kvtest::ReadFileBytes(path), "<new/>\n");
    EXPECT_EQ(FileAccessList(wide), before);
    EXPECT_NE(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace

#endif  // _WIN32
