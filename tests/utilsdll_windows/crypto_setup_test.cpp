// The costly cryptographic setup happens once per loaded library, not once per call: the BCrypt
// algorithm providers are opened on first use and closed at the unload, and protected strings
// cost one DPAPI call per process (the process's sealing key), however many are written and
// read. Counted on a copy of the library loaded on its own, whose imports of those functions are
// pointed at counting stand-ins that call the real ones.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

// ---- counting stand-ins for the imports ----

using OpenProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using Protect = BOOL(WINAPI*)(DATA_BLOB*, LPCWSTR, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                              DWORD, DATA_BLOB*);
using Unprotect = BOOL(WINAPI*)(DATA_BLOB*, LPWSTR*, DATA_BLOB*, PVOID, CRYPTPROTECT_PROMPTSTRUCT*,
                                DWORD, DATA_BLOB*);

struct Counts {
    int opens = 0;
    int closes = 0;
    int protects = 0;
    int unprotects = 0;
};
Counts g_counts;
OpenProvider g_open = nullptr;
CloseProvider g_close = nullptr;
Protect g_protect = nullptr;
Unprotect g_unprotect = nullptr;

NTSTATUS WINAPI CountedOpen(BCRYPT_ALG_HANDLE* handle, LPCWSTR algorithm, LPCWSTR provider,
                            ULONG flags) {
    ++g_counts.opens;
    return g_open(handle, algorithm, provider, flags);
}
NTSTATUS WINAPI CountedClose(BCRYPT_ALG_HANDLE handle, ULONG flags) {
    ++g_counts.closes;
    return g_close(handle, flags);
}
BOOL WINAPI CountedProtect(DATA_BLOB* in, LPCWSTR description, DATA_BLOB* entropy, PVOID reserved,
                           CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
    ++g_counts.protects;
    return g_protect(in, description, entropy, reserved, prompt, flags, out);
}
BOOL WINAPI CountedUnprotect(DATA_BLOB* in, LPWSTR* description, DATA_BLOB* entropy, PVOID reserved,
                             CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags, DATA_BLOB* out) {
    ++g_counts.unprotects;
    return g_unprotect(in, description, entropy, reserved, prompt, flags, out);
}

// Points module's import of dll!function at replacement; returns what it pointed at, or null
// when the module does not import it.
void* ReplaceImport(HMODULE module, const char* dll, const char* function, void* replacement) {
    auto* base = reinterpret_cast<BYTE*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name != 0; ++desc) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + desc->Name), dll) != 0 ||
            desc->OriginalFirstThunk == 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) != 0)
                continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE,
                                &old))
                return nullptr;
            void* previous = reinterpret_cast<void*>(slots->u1.Function);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            return previous;
        }
    }
    return nullptr;
}

template <typename F>
F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

std::wstring ModulePath(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

// A copy of the utility library loaded on its own (its providers and keys not yet made), its
// imports counted.
class CountedLibrary : public kvtest::StoreTest {
protected:
    void SetUp() override {
        HMODULE kept = GetModuleHandleW(L"utilsdll.dll");
        ASSERT_NE(kept, nullptr);
        path = std::wstring(dir.Path().begin(), dir.Path().end()) + L"\\utilsdll_counted.dll";
        ASSERT_TRUE(CopyFileW(ModulePath(kept).c_str(), path.c_str(), FALSE));
        Load();
    }
    void TearDown() override {
        if (module != nullptr)
            FreeLibrary(module);
        DeleteFileW(path.c_str());
    }

    void Load() {
        module = LoadLibraryW(path.c_str());
        ASSERT_NE(module, nullptr);
        g_counts = Counts();
        g_open = reinterpret_cast<OpenProvider>(
            ReplaceImport(module, "bcrypt.dll", "BCryptOpenAlgorithmProvider",
                          reinterpret_cast<void*>(&CountedOpen)));
        g_close = reinterpret_cast<CloseProvider>(
            ReplaceImport(module, "bcrypt.dll", "BCryptCloseAlgorithmProvider",
                          reinterpret_cast<void*>(&CountedClose)));
        g_protect = reinterpret_cast<Protect>(ReplaceImport(
            module, "crypt32.dll", "CryptProtectData", reinterpret_cast<void*>(&CountedProtect)));
        g_unprotect =
            reinterpret_cast<Unprotect>(ReplaceImport(module, "crypt32.dll", "CryptUnprotectData",
                                                      reinterpret_cast<void*>(&CountedUnprotect)));
        ASSERT_NE(g_open, nullptr);
        ASSERT_NE(g_close, nullptr);
        ASSERT_NE(g_protect, nullptr);
        ASSERT_NE(g_unprotect, nullptr);
    }

    // Encrypts and decrypts plain with the copy; true when it comes back the same.
    bool RoundTrip(const std::string& plain, const char16_t* password) {
        using Cipher = int32_t (*)(const BYTE*, DWORD, BYTE*, DWORD*, const WCHAR*);
        auto encrypt = Entry<Cipher>(module, "encrypt_buffer");
        auto decrypt = Entry<Cipher>(module, "decrypt_buffer");
        std::vector<BYTE> sealed(plain.size() + 64);
        DWORD sealedLength = static_cast<DWORD>(sealed.size());
        const WCHAR* pw = reinterpret_cast<const WCHAR*>(password);
        if (encrypt(reinterpret_cast<const BYTE*>(plain.data()), static_cast<DWORD>(plain.size()),
                    sealed.data(), &sealedLength, pw) != 0)
            return false;
        std::vector<BYTE> opened(sealedLength);
        DWORD openedLength = static_cast<DWORD>(opened.size());
        return decrypt(sealed.data(), sealedLength, opened.data(), &openedLength, pw) == 0 &&
               std::string(reinterpret_cast<const char*>(opened.data()), openedLength) == plain;
    }

    kvtest::ScratchDir dir;
    std::wstring path;
    HMODULE module = nullptr;
};

TEST_F(CountedLibrary, TheAlgorithmProvidersAreOpenedOnceAndClosedAtTheUnload) {
    ASSERT_TRUE(RoundTrip("first", u"first-password"));
    const int opened = g_counts.opens;
    EXPECT_GE(opened, 1);
    // Other passwords (each derived anew), other lengths, many calls: nothing more is opened.
    const char16_t* passwords[] = {u"first-password", u"second", u"third \u00e9", u"fourth"};
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(RoundTrip(std::string(static_cast<size_t>(i * 7), 'x'), passwords[i % 4])) << i;
    EXPECT_EQ(g_counts.opens, opened);
    EXPECT_EQ(g_counts.closes, 0);

    ASSERT_TRUE(FreeLibrary(module));
    module = nullptr;
    EXPECT_EQ(g_counts.closes, opened);
    // Loaded again: opened again, once.
    Load();
    ASSERT_TRUE(RoundTrip("again", u"first-password"));
    ASSERT_TRUE(RoundTrip("and again", u"second"));
    EXPECT_EQ(g_counts.opens, opened);
}

// The protected-string entries of the loaded copy.
struct StringEntries {
    explicit StringEntries(HMODULE module)
        : createKey(Entry<HKEY (*)(HKEY, const WCHAR*)>(module, "reg_createkeyW")),
          closeKey(Entry<void (*)(HKEY)>(module, "reg_closekeyW")),
          setProtected(
              Entry<BOOL (*)(HKEY, const WCHAR*, const WCHAR*)>(module, "reg_setstring_encW")),
          getString(Entry<BOOL (*)(HKEY, const WCHAR*, WCHAR**, DWORD)>(module, "reg_getstringW")),
          release(Entry<void (*)(void*)>(module, "reg_free")) {}
    bool Complete() const { return createKey && closeKey && setProtected && getString && release; }

    HKEY (*createKey)(HKEY, const WCHAR*);
    void (*closeKey)(HKEY);
    BOOL (*setProtected)(HKEY, const WCHAR*, const WCHAR*);
    BOOL (*getString)(HKEY, const WCHAR*, WCHAR**, DWORD);
    void (*release)(void*);
};

const WCHAR* Wide(const std::u16string& s) {
    return reinterpret_cast<const WCHAR*>(s.c_str());
}

constexpr char16_t kCountedKey[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
constexpr int kValues = 30;

std::u16string Name(int i) {
    return u"secret" + kvtest::U16(std::to_string(i));
}
std::u16string Text(int i) {
    return u"text " + kvtest::U16(std::to_string(i));
}

// Reads back the texts that were written, through the copy's entries.
void ExpectTexts(const StringEntries& entries) {
    HKEY key = entries.createKey(HKEY_LOCAL_MACHINE, Wide(kCountedKey));
    ASSERT_NE(key, nullptr);
    for (int i = 0; i < kValues; ++i) {
        WCHAR* text = nullptr;
        ASSERT_TRUE(entries.getString(key, Wide(Name(i)), &text, 0)) << i;
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), Text(i));
        entries.release(text);
    }
    entries.closeKey(key);
}

TEST_F(CountedLibrary, ProtectedStringsCostOneDpapiCallPerProcess) {
    {
        const StringEntries entries(module);
        ASSERT_TRUE(entries.Complete());
        HKEY key = entries.createKey(HKEY_LOCAL_MACHINE, Wide(kCountedKey));
        ASSERT_NE(key, nullptr);
        for (int i = 0; i < kValues; ++i)
            ASSERT_TRUE(entries.setProtected(key, Wide(Name(i)), Wide(Text(i)))) << i;
        entries.closeKey(key);
        EXPECT_EQ(g_counts.protects, 1) << "the process's key is sealed once";
        ExpectTexts(entries);
        EXPECT_EQ(g_counts.unprotects, 0) << "the process's own texts open with the key it holds";
    }
    // Another process's texts (here: a fresh load of the library) open with one DPAPI call for
    // the key they were sealed with, the rest with the key kept.
    ASSERT_TRUE(FreeLibrary(module));
    module = nullptr;
    Load();
    const StringEntries entries(module);
    ASSERT_TRUE(entries.Complete());
    ExpectTexts(entries);
    EXPECT_EQ(g_counts.unprotects, 1);
    EXPECT_EQ(g_counts.protects, 0);
}

}  // namespace
