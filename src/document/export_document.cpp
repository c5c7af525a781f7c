#include "document/export_document.h"

#include <tinyxml.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/components.h"
#include "common/text.h"
#include "endpoint_control/export_settings.h"
#include "regtree/xml_writer.h"
#include "session/call_session.h"
#include "signatures/signature_export.h"
#include "utilsdll.h"

namespace kv {

namespace {

bool IsMissing(const std::string& ansiPath) {
    std::error_code error;
    std::filesystem::file_status status = std::filesystem::status(ansiPath, error);
    return status.type() == std::filesystem::file_type::not_found;
}

// True when the file holds nothing but white space (or nothing at all). False when it cannot be
// read.
bool HoldsOnlyWhiteSpace(const std::string& ansiPath) {
    std::ifstream in(ansiPath, std::ios::binary);
    if (!in)
        return false;
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) {
        char c = *it;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return !in.bad();
}

// Whether the section can be placed in what LoadFile made of the file at path: under the root
// element of a loaded document, or as the only element of a new document when the file is
// missing or empty. Anything else would lose what the file holds.
bool CanPlaceSection(CXmlWriter& writer, const std::u16string& path) {
    if (writer.Loaded())
        return writer.Document().RootElement() != nullptr;
    const std::string ansiPath = WideToAnsi(path);
    if (ansiPath.empty())
        return false;
    return IsMissing(ansiPath) || HoldsOnlyWhiteSpace(ansiPath);
}

}  // namespace

int32_t ExportEndpointControl(const std::u16string& path) {
    if (!IsComponentInstalled(kEndpointControlComponent))
        return 0;

    CXmlWriter writer(Session().PasswordText());
    writer.LoadFile(path);
    if (!CanPlaceSection(writer, path))
        return -1;

    writer.OpenElement(u"endpoint_control");
    ExportEndpointSettings(writer);
    ExportSignatureRules(writer);
    writer.CloseElement(nullptr, 0, 0);
    return writer.SaveFile(path) ? 0 : -1;
}

int32_t ExportPLRListDocument(const std::u16string& path, const std::u16string& list) {
    // The text goes into one CDATA section, which it must not end early.
    if (list.find(u"]]>") != std::u16string::npos)
        return -1;
    const std::string ansiPath = WideToAnsi(path);
    if (ansiPath.empty() || ansiPath.size() > kMaxPLRListPathBytes)
        return -1;

    // Built whole in memory and saved once, so that a failure leaves any old file as it was.
    CXmlWriter writer;
    writer.Document().LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    writer.OpenElement(u"tallowin_configuration");
    writer.WriteNumberElement(u"partial_configuration", 1, 0, 0);
    writer.OpenElement(u"endpoint_control");
    writer.WriteElement(u"plr_list", list, 1, 0);
    writer.CloseElement(nullptr, 0, 0);  // endpoint_control
    writer.CloseElement(nullptr, 0, 0);  // tallowin_configuration, the document's root
    return writer.SaveFile(path) ? 0 : -1;
}

}  // namespace kv
