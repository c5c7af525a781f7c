/*
 * Gives the fuzz targets a private scratch folder, a fresh registry store for each input, and file
 * and session checks. SetUpScratch runs once and must come first, since the other paths are built
 * from the folder it records. Each input then calls ResetStore, followed by InstallEndpointControl
 * where the component has to exist. Failures abort, so that the fuzzer reports them.
 */
#include "fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "session/call_session.h"
#include "utilsdll.h"
#include "winapi/store.h"

namespace kvfuzz {

namespace {

std::string& ScratchPath() {
    static std::string path;
    return path;
}

void RemoveScratch() {
    std::error_code ignored;
    KvRegUseStore(nullptr);
    if (!ScratchPath().empty())
        std::filesystem::remove_all(ScratchPath(), ignored);
}

std::string TempRoot() {
    const char* tmp = getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    if (tmp != nullptr && *tmp != '\0')
        return tmp;
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

}  // namespace

void SetUpScratch() {
    std::string tmpl = TempRoot() + "/kvfuzz-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        std::perror("kvfuzz: mkdtemp");
        std::abort();
    }
    ScratchPath() = tmpl;
    setenv("KVCONFIG_REGISTRY", ScratchFile("registry.db").c_str(), 1);
    setenv("KVCONFIG_LOG_FILE", ScratchFile("KV_CONFIGD.log").c_str(), 1);
    setenv("KVCONFIG_PIPE_DIR", tmpl.c_str(), 1);
    setenv("KVCONFIG_MACHINE_ID", "0123456789abcdef0123456789abcdef", 1);
    // The older protected form is read only when its key is set.
    setenv("KVCONFIG_LEGACY_KEY", "legacy-key", 1);
    // Registered after ScratchPath() has built its static string, so the handler runs before that
    // string is destroyed.
    std::atexit(RemoveScratch);
    ResetStore();
}

std::string ScratchFile(const std::string& name) {
    return ScratchPath() + "/" + name;
}

void ResetStore() {
    // The store is let go before its files are unlinked. Unlink results are ignored, because on
    // the first call no file exists yet.
    KvRegUseStore(nullptr);
    // The machine key file beside the store stays: protected values keep one key.
    for (const char* name : {"registry.db", "registry.db-journal", "registry.db-wal",
                             "registry.db-shm", "KV_CONFIGD.log"})
        unlink(ScratchFile(name).c_str());
    if (KvRegUseStore(ScratchFile("registry.db").c_str()) != 0)
        std::abort();
}

void InstallEndpointControl() {
    HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10");
    if (key == nullptr || !reg_setDWORDW(key, u"installed", 1) ||
        !reg_setDWORDW(key, u"enabled", 1))
        std::abort();
    reg_closekeyW(key);
}

void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        std::abort();
    // A one-byte input leaves size 0: nothing is written, but "wb" has already emptied the
    // previous input's file.
    if (size > 0 && std::fwrite(data, 1, size, file) != size)
        std::abort();
    // Buffered bytes may reach the disk only here, so a failed close means a failed write.
    if (std::fclose(file) != 0)
        std::abort();
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CheckCallLeftNothing() {
    const kv::CallSession& session = kv::Session();
    // Checks the whole buffer, not just up to the first zero, so leftovers behind a terminator are
    // caught too.
    for (size_t i = 0; i < kv::kSessionPasswordChars; ++i)
        if (session.SessionPassword[i] != 0)
            std::abort();
    if (session.LogHandle != nullptr || session.elementPath.has_value())
        std::abort();
}

}  // namespace kvfuzz
