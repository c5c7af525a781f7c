// CXmlWriter: the open-element stack over a TinyXML document, and its save.
#include "regtree/xml_writer.h"

#include <cstdio>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/text.h"
#include "platform/file_save.h"
#include "regtree/file_failure_log.h"
#include "regtree/protected_value.h"

namespace kv {

namespace {
constexpr size_t kSaveBufferBytes = 256 * 1024;
}  // namespace

CXmlWriter::CXmlWriter(std::u16string_view password) {
    m_key.str().assign(password.data(), password.size());
}

CXmlWriter::~CXmlWriter() {
    WaitForFills();
    // Elements still open were never attached: the document does not own them.
    for (TiXmlElement* element : m_open)
        delete element;
    m_open.clear();
}

void CXmlWriter::LoadFile(const std::function<bool(TiXmlDocument&)>& load) {
    m_doc.Clear();
    m_loaded = load(m_doc);
    // TinyXML keeps what it parsed before an error; a broken file's remains are never written.
    if (!m_loaded)
        m_doc.Clear();
}

const char* CXmlWriter::WaitForFills() {
    for (std::thread& fill : m_fills)
        fill.join();
    m_fills.clear();
    return m_fillFailure.load();
}

bool CXmlWriter::SaveFile(const std::u16string& path) {
    if (const char* failure = WaitForFills()) {
        LogFileFailure(u"save", path, "build the document", failure);
        return false;
    }
    const std::string ansiPath = WideToAnsi(path);
    if (ansiPath.empty()) {
        LogFileFailure(u"save", path, "convert the path", "not in the system's code page");
        return false;
    }
    // TinyXML prints piece by piece; a larger buffer than the C library's own writes the file in
    // far fewer system calls. The stream is closed inside SaveFile, before the buffer goes.
    std::vector<char> buffer(kSaveBufferBytes);
    const platform::SaveResult saved =
        platform::SaveFile(ansiPath, [this, &buffer](std::FILE* file) {
            std::setvbuf(file, buffer.data(), _IOFBF, buffer.size());  // if refused: the default
            return m_doc.SaveFile(file);
        });
    if (!saved.ok)
        LogFileFailure(u"save", path, saved.step, saved.reason);
    return saved.ok;
}

TiXmlElement* CXmlWriter::OpenElement(const std::u16string& name) {
    const std::string utf8 = WideToUtf8(name);
    if (utf8.empty())
        return nullptr;
    auto element = std::make_unique<TiXmlElement>(utf8);
    m_open.push_back(element.get());
    return element.release();
}

void CXmlWriter::CloseElement(const char16_t* text, uint32_t protect, uint32_t cdata) {
    if (m_open.empty())
        throw std::out_of_range("CXmlWriter::CloseElement without an open element");

    SecureWString content;
    if (text != nullptr)
        content.str().assign(text);
    std::unique_ptr<TiXmlElement> element(m_open.back());
    m_open.pop_back();
    if (protect != 0) {
        std::u16string protectedText;
        // A secret that cannot be protected is left out rather than written plain.
        if (!ProtectElementText(content.str(), m_key.str(), protectedText))
            return;
        content.Wipe();
        content.str().swap(protectedText);
    }

    const std::string utf8 = content.empty() ? std::string() : WideToUtf8(content.str());
    auto node = std::make_unique<TiXmlText>(utf8);
    // A CDATA section ends at the first "]]>": a text that holds it goes as ordinary text, which
    // TinyXML escapes and which reads back the same, so that the file still parses.
    node->SetCDATA(cdata != 0 && utf8.find("]]>") == std::string::npos);
    element->LinkEndChild(node.release());

    Attach(std::move(element));
}

bool CXmlWriter::Attach(std::unique_ptr<TiXmlElement> element) {
    TiXmlNode* parent;
    if (!m_open.empty())
        parent = m_open.back();
    else if (m_loaded)
        parent = m_doc.FirstChildElement();
    else
        parent = &m_doc;
    // A loaded document without a root element has nowhere to take it: it is deleted here.
    if (parent == nullptr)
        return false;
    parent->LinkEndChild(element.release());
    return true;
}

void CXmlWriter::CloseElementLater(std::function<void(TiXmlElement&)> fill) {
    if (m_open.empty())
        throw std::out_of_range("CXmlWriter::CloseElementLater without an open element");
    std::unique_ptr<TiXmlElement> owned(m_open.back());
    m_open.pop_back();
    TiXmlElement* element = owned.get();
    if (!Attach(std::move(owned)))
        return;  // deleted: nothing to fill
    // The first failure is the one named.
    auto fail = [this](const char* cause) {
        const char* none = nullptr;
        m_fillFailure.compare_exchange_strong(none, cause);
    };
    auto work = [element, fill = std::move(fill), fail] {
        try {
            fill(*element);
            // The empty text that CloseElement gives an element closed without one.
            element->LinkEndChild(std::make_unique<TiXmlText>("").release());
        } catch (const std::bad_alloc&) {
            fail("out of memory");
        } catch (...) {
            fail("an element could not be made");
        }
    };
    try {
        m_fills.emplace_back(work);
    } catch (const std::system_error&) {
        work();  // no thread to be had: filled here
    }
}

void CXmlWriter::WriteElement(const std::u16string& name, const char16_t* text, uint32_t cdata,
                              uint32_t protect) {
    if (OpenElement(name) == nullptr)
        return;
    CloseElement(text, protect, cdata);
}

void CXmlWriter::WriteElement(const std::u16string& name, const std::u16string& text,
                              uint32_t cdata, uint32_t protect) {
    WriteElement(name, text.c_str(), cdata, protect);
}

void CXmlWriter::WriteNumberElement(const std::u16string& name, uint32_t number, uint32_t cdata,
                                    uint32_t protect) {
    WriteElement(name, FormatText(u"%lu", number), cdata, protect);
}

void CXmlWriter::AddComment(const std::u16string& text) {
    if (m_open.empty())
        throw std::out_of_range("CXmlWriter::AddComment without an open element");
    auto comment = std::make_unique<TiXmlComment>();
    comment->SetValue(WideToUtf8(text));
    m_open.back()->LinkEndChild(comment.release());
}

}  // namespace kv
