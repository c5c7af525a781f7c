// Arbitrary bytes imported as a configuration file into a fresh scratch store. The first byte
// picks the import mode (plain, gateway, gateway-address, installer), as AdvancedOp would set
// it; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "kvconfigd.h"
#include "session/call_session.h"

namespace {

struct ModeRow {
    uint8_t gatewayImport;
    uint8_t gatewayIpImport;
    uint8_t installerImport;
};

// The mode flags that each import operation leaves set.
constexpr ModeRow kModes[] = {
    {0, 0, 0},  // ImportFromXml
    {1, 0, 0},  // "plr_import"
    {1, 1, 0},  // "import_plrip_config"
    {0, 0, 1},  // "import_installer_config"
};

// Every input starts from the state of a freshly loaded library.
void ResetSession(const ModeRow& mode) {
    kv::CallSession& session = kv::Session();
    session.installerExport = 0;
    session.gatewayImport = mode.gatewayImport;
    session.gatewayIpImport = mode.gatewayIpImport;
    session.installerImport = mode.installerImport;
    session.newerFile = 0;
    session.invalidValue = 0;
    session.visibilityMask = 0;
    session.processCounter = 0;
    session.signatureCounter = 0;
    session.fileCounter = 0;
    session.registryCounter = 0;
    session.gatewayEntryCounter = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kvfuzz::SetUpScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    kvfuzz::ResetStore();
    kvfuzz::InstallEndpointControl();
    ResetSession(kModes[data[0] % (sizeof(kModes) / sizeof(kModes[0]))]);
    static const std::string path = kvfuzz::ScratchFile("input.xml");
    static const std::u16string widePath(path.begin(), path.end());  // ASCII folder names
    kvfuzz::WriteWholeFile(path, data + 1, size - 1);

    const int32_t result =
        ImportFromXml(reinterpret_cast<const kv_wchar*>(widePath.c_str()), nullptr,
                      reinterpret_cast<const kv_wchar*>(kvfuzz::kPassword), nullptr);
    // The only results an import has.
    if (result != 0 && result != 2)
        std::abort();
    kvfuzz::CheckCallLeftNothing();
    return 0;
}
