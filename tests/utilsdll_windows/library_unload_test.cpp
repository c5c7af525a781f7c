// The cipher keeps its algorithm providers from the first use to the library's unload: a copy of
// the library loaded on its own encrypts and decrypts, is unloaded (closing them) and loaded
// again, and works the same every time; the library the program keeps loaded works throughout.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

using Cipher = int32_t (*)(const BYTE*, DWORD, BYTE*, DWORD*, const WCHAR*);

// Encrypts and decrypts `plain` with the two functions; true when it comes back the same.
bool RoundTrip(Cipher encrypt, Cipher decrypt, const std::string& plain) {
    std::vector<BYTE> sealed(plain.size() + 64);
    DWORD sealedLength = static_cast<DWORD>(sealed.size());
    const WCHAR* password = reinterpret_cast<const WCHAR*>(u"unload-password");
    if (encrypt(reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                sealed.data(), &sealedLength, password) != 0)
        return false;
    std::vector<BYTE> opened(sealedLength);
    DWORD openedLength = static_cast<DWORD>(opened.size());
    if (decrypt(sealed.data(), sealedLength, opened.data(), &openedLength, password) != 0)
        return false;
    return std::string(reinterpret_cast<const char*>(opened.data()), openedLength) == plain;
}

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

TEST(LibraryUnload, ACopyLoadedUnloadedAndLoadedAgainKeepsEncrypting) {
    HMODULE kept = GetModuleHandleW(L"utilsdll.dll");
    ASSERT_NE(kept, nullptr);
    kvtest::ScratchDir dir;
    const std::wstring copy =
        std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\utilsdll_copy.dll";
    ASSERT_TRUE(CopyFileW(ModulePath(kept).c_str(), copy.c_str(), FALSE));

    for (int load = 0; load < 3; ++load) {
        HMODULE module = LoadLibraryW(copy.c_str());
        ASSERT_NE(module, nullptr) << "load " << load;
        ASSERT_NE(module, kept);
        auto encrypt = reinterpret_cast<Cipher>(
            reinterpret_cast<void*>(GetProcAddress(module, "encrypt_buffer")));
        auto decrypt = reinterpret_cast<Cipher>(
            reinterpret_cast<void*>(GetProcAddress(module, "decrypt_buffer")));
        ASSERT_NE(encrypt, nullptr);
        ASSERT_NE(decrypt, nullptr);
        for (const std::string& plain : {std::string(), std::string("one"), std::string(3000, 'x')})
            EXPECT_TRUE(RoundTrip(encrypt, decrypt, plain)) << "load " << load;
        EXPECT_TRUE(RoundTrip(encrypt_buffer, decrypt_buffer, "the kept library"));
        ASSERT_TRUE(FreeLibrary(module));
        EXPECT_TRUE(RoundTrip(encrypt_buffer, decrypt_buffer, "after the unload"));
    }
    EXPECT_TRUE(DeleteFileW(copy.c_str()));
}

}  // namespace
