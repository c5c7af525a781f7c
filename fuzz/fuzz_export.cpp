// Arbitrary bytes as the caller's configuration file of an export. The first byte picks the
// call (ExportToXml, or AdvancedOp "export-install"); the rest is the file. ExportToXml gives 0
// or -1: a -1 leaves the file's bytes as they were, a 0 leaves a file that the XML library
// loads. "export-install" does not pass the export's result on: the file is either as it was or
// one that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <tinyxml.h>

#include "session/call_session.h"
#include "fuzz_support.h"
#include "kvconfigd.h"

namespace {

using kvfuzz::kPassword;

const kv_wchar* Kv(const char16_t* text) {
    return reinterpret_cast<const kv_wchar*>(text);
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
    static const std::string path = kvfuzz::ScratchFile("caller.xml");
    static const std::u16string widePath(path.begin(), path.end());  // ASCII folder names
    const std::string before(reinterpret_cast<const char*>(data + 1), size - 1);
    kvfuzz::WriteWholeFile(path, data + 1, size - 1);

    const bool installer = (data[0] & 1) != 0;
    // A plain export runs as it would in a freshly loaded library.
    kv::Session().installerExport = 0;
    const int32_t result =
        installer ? AdvancedOp(Kv(widePath.c_str()), Kv(u"export-install"), Kv(u"0"), Kv(kPassword))
                  : ExportToXml(Kv(widePath.c_str()), nullptr, Kv(kPassword));
    if (result != 0 && (installer || result != -1))
        std::abort();
    const bool unchanged = kvfuzz::ReadWholeFile(path) == before;
    if (result == -1 && !unchanged)
        std::abort();
    if (result == 0 && !(installer && unchanged)) {
        TiXmlDocument doc;
        if (!doc.LoadFile(path.c_str(), TIXML_DEFAULT_ENCODING))
            std::abort();
    }
    kvfuzz::CheckCallLeftNothing();
    return 0;
}
