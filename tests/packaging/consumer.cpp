// A program outside the project that uses the installed library as any client does: through its
// one header and the package files (find_package(kvconfigd), or pkg-config kvconfigd). Given a
// scratch folder, it writes a gateway-list document there and imports a file that is not there,
// and checks both results. Exit status 0 when both are as the header says.
#include <kvconfigd.h>

#include <cstdio>
#include <string>

namespace {

std::basic_string<kv_wchar> Wide(const std::string& ascii) {
    return std::basic_string<kv_wchar>(ascii.begin(), ascii.end());
}

bool FileHolds(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::string bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, got);
    std::fclose(file);
    return bytes.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvconfigd_consumer FOLDER\n");
        return 64;
    }
    const std::string folder = argv[1];
    const std::string list_file = folder + "/gateways.xml";
    const std::string list = "GW-1:gw-hq:_:10.0.0.1:8013:default";
    const int32_t exported = ExportPLRList(Wide(list_file).c_str(), Wide(list).c_str());
    const int32_t imported =
        ImportFromXml(Wide(folder + "/no-such-file.xml").c_str(), nullptr, nullptr, nullptr);
    std::printf("consumer: ExportPLRList %d, ImportFromXml %d\n", exported, imported);
    if (exported != 0 || !FileHolds(list_file, list)) {
        std::fprintf(stderr, "consumer: the gateway-list document was not written\n");
        return 1;
    }
    if (imported != 2) {
        std::fprintf(stderr, "consumer: a missing file must give 2\n");
        return 1;
    }
    return 0;
}
