#include "document/export_document.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <tinyxml.h>

#include "schema/components.h"
#include "common/text.h"
#include "endpoint_control/export_settings.h"
#include "regtree/file_failure_log.h"
#include "regtree/xml_writer.h"
#include "schema/config_file_text.h"
#include "schema/import_tables.h"
#include "session/call_session.h"
#include "session/password_key_ahead.h"
#include "signatures/signature_export.h"
#include "utilsdll.h"

namespace kv {

namespace {

// The parser's white-space condensing is one setting for the whole process: it is switched off
// for one load and switched back, within the exported call's lock.
class WhiteSpaceKept {
public:
    WhiteSpaceKept() : m_condensed(TiXmlBase::IsWhiteSpaceCondensed()) {
        TiXmlBase::SetCondenseWhiteSpace(false);
    }
    ~WhiteSpaceKept() { TiXmlBase::SetCondenseWhiteSpace(m_condensed); }
    WhiteSpaceKept(const WhiteSpaceKept&) = delete;
    WhiteSpaceKept& operator=(const WhiteSpaceKept&) = delete;

private:
    bool m_condensed;
};

enum class CallerFile {
    kLoaded,   // a document with a root element to put the section under
    kNew,      // missing, or nothing in it but white space (and a byte-order mark)
    kRefused,  // anything else: the call fails and the file is left as it is
};

// Whether the file holds nothing but white space, after an optional UTF-8 byte-order mark: the
// parser finds no node in such a file, nor in one that begins with plain text.
bool HoldsNothing(const std::string& ansiPath) {
    std::ifstream in(ansiPath, std::ios::binary);
    if (!in)
        return false;
    std::istreambuf_iterator<char> it(in);
    const std::istreambuf_iterator<char> end;
    static const char kBom[] = "\xEF\xBB\xBF";
    for (size_t i = 0; i < 3 && it != end && *it == kBom[i]; ++i)
        ++it;
    for (; it != end; ++it) {
        const char c = *it;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            return false;
    }
    return !in.bad();
}

// TinyXML writes a declaration's attributes between double quotes as they stand: one that holds
// a double quote (read from single quotes) would come back as a file that no longer loads.
class DeclarationCheck : public TiXmlVisitor {
public:
    bool Visit(const TiXmlDeclaration& declaration) override {
        for (const char* text :
             {declaration.Version(), declaration.Encoding(), declaration.Standalone()})
            if (text != nullptr && std::strchr(text, '"') != nullptr)
                quoted = true;
        return true;
    }

    bool quoted = false;
};

CallerFile Refuse(const std::u16string& path, const std::string& step, const std::string& reason) {
    LogFileFailure(u"load", path, step, reason);
    return CallerFile::kRefused;
}

// The caller's file, read through the loader and within the limits of every configuration file
// the module reads, with the white space of its texts kept (the caller's sections go back as
// they came). A FIFO or a device is not read at all: reading would take what it holds.
CallerFile LoadCallerFile(const std::u16string& path, TiXmlDocument& doc) {
    const std::string ansiPath = WideToAnsi(path);
    if (ansiPath.empty())
        return Refuse(path, "convert the path", "not in the system's code page");
    struct stat st;
    if (stat(ansiPath.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return CallerFile::kNew;
        return Refuse(path, "inspect", std::generic_category().message(errno));
    }
    if (!S_ISREG(st.st_mode))
        return Refuse(path, "inspect", "not a regular file");

    ConfigReadError readError;
    ConfigLoad load;
    {
        WhiteSpaceKept kept;
        load = LoadConfigText(ansiPath, doc, &readError);
    }
    if (load == ConfigLoad::kLoaded) {
        if (doc.RootElement() == nullptr)
            return Refuse(path, "parse", "no root element to add the section to");
        DeclarationCheck check;
        doc.Accept(&check);
        if (check.quoted)
            return Refuse(path, "parse",
                          "an XML declaration holds a double quote, which cannot be written back");
        return CallerFile::kLoaded;
    }
    if (load == ConfigLoad::kNotWellFormed &&
        doc.ErrorId() == TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY && HoldsNothing(ansiPath))
        return CallerFile::kNew;
    const ConfigLoadFailure failure = DescribeConfigLoad(load, doc, readError);
    return Refuse(path, failure.step, failure.reason);
}

}  // namespace

int32_t ExportEndpointControl(const std::u16string& path) {
    if (!IsComponentInstalled(kEndpointControlComponent))
        return 0;

    // The password's key is derived while the caller's file is read and the first key tree is
    // walked; the tree's protected strings are sealed after its walk.
    PasswordKeyAhead keyAhead;
    keyAhead.Start(Session().PasswordText());
    CXmlWriter writer(Session().PasswordText());
    CallerFile caller = CallerFile::kRefused;
    writer.LoadFile([&](TiXmlDocument& doc) {
        caller = LoadCallerFile(path, doc);
        return caller == CallerFile::kLoaded;
    });
    if (caller == CallerFile::kRefused)
        return -1;

    writer.OpenElement(kSectionElement);
    ExportEndpointSettings(writer);
    ExportSignatureRules(writer);
    writer.CloseElement(nullptr, 0, 0);
    return writer.SaveFile(path) ? 0 : -1;
}

int32_t ExportPLRListDocument(const std::u16string& path, const std::u16string& list) {
    // The text goes into one CDATA section, which it must not end early.
    if (list.find(u"]]>") != std::u16string::npos) {
        LogFileFailure(u"save", path, "build", "the list text holds the CDATA end marker ]]>");
        return -1;
    }
    const std::string ansiPath = WideToAnsi(path);
    if (ansiPath.empty() || ansiPath.size() > kMaxPLRListPathBytes) {
        LogFileFailure(u"save", path, "convert the path",
                       ansiPath.empty()
                           ? "not in the system's code page"
                           : "longer than " + std::to_string(kMaxPLRListPathBytes) + " bytes");
        return -1;
    }

    // Built whole in memory and saved once, so that a failure leaves any old file as it was.
    CXmlWriter writer;
    writer.Document().LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    writer.OpenElement(kConfigurationRoot);
    writer.WriteNumberElement(kPartialSection, 1, 0, 0);
    writer.OpenElement(kSectionElement);
    writer.WriteElement(u"plr_list", list, 1, 0);
    writer.CloseElement(nullptr, 0, 0);  // endpoint_control
    writer.CloseElement(nullptr, 0, 0);  // tallowin_configuration, the document's root
    return writer.SaveFile(path) ? 0 : -1;
}

}  // namespace kv
