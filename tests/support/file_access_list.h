// Windows: a file's access list (its DACL), read with GetFileSecurityW, for tests that compare
// lists or look at their entries.
#pragma once

#ifdef _WIN32
#include <string>
#include <vector>

#include "platform/win32.h"

namespace kvtest {

// The list as its bytes (an ACL); empty when the file has none (everyone may then do
// everything) or it cannot be read.
inline std::vector<unsigned char> FileAccessList(const std::wstring& path) {
    DWORD needed = 0;
    ::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<unsigned char> descriptor(needed);
    if (needed == 0 || !::GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION,
                                           descriptor.data(), needed, &needed))
        return {};
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present ||
        dacl == nullptr)
        return {};
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(dacl);
    return std::vector<unsigned char>(bytes, bytes + dacl->AclSize);
}

}  // namespace kvtest
#endif
