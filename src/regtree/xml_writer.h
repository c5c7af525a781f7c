// CXmlWriter: builds every exported document. A TinyXML document plus a stack of elements that
// are open (created, receiving children) and not yet attached; closing an element attaches it
// to its parent. Texts may be written protected ("EncX ") or as CDATA sections.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tinyxml.h>

#include "platform/secure.h"

namespace kv {

// A TinyXML document whose printing (and so its SaveFile) writes the same bytes as TinyXML's,
// built in memory in large pieces: far cheaper for large documents.
class XmlDocument : public TiXmlDocument {
public:
    using TiXmlDocument::Print;
    void Print(std::FILE* file, int depth = 0) const override;
};

class CXmlWriter {
public:
    // password keys the protected texts (the session password); none: they are left out.
    explicit CXmlWriter(std::u16string_view password = {});
    ~CXmlWriter();
    CXmlWriter(const CXmlWriter&) = delete;
    CXmlWriter& operator=(const CXmlWriter&) = delete;

    // Fills the document with load (the configuration file loader of the export); Loaded()
    // tells the outcome. After a failure the document is empty (nothing of a broken file is
    // kept).
    void LoadFile(const std::function<bool(TiXmlDocument&)>& load);
    // Saves through platform::SaveFile (atomically where the target allows it). False on failure,
    // with a log line naming the path, the step and the system's reason.
    bool SaveFile(const std::u16string& path);

    // Null (and nothing pushed) when the name is empty or cannot be converted.
    TiXmlElement* OpenElement(const std::u16string& name);
    // Pops the top element, gives it a text child (CDATA when cdata is set, unless the text holds
    // the CDATA end marker "]]>") and attaches it to the element below it, else to the loaded
    // root, else to the document. Throws std::out_of_range on an empty stack. A text that is to
    // be protected but cannot be (no key, or the cipher fails) is never written plain: the
    // element is popped and deleted instead.
    void CloseElement(const char16_t* text, uint32_t protect, uint32_t cdata);
    // CloseElement with no text, but the element's children come from fill, which runs on a
    // thread of its own (or here, when no thread can be made): the element is attached now, and
    // gets its children and then the empty text only when fill is done. Nothing else may look
    // inside the element meanwhile: Document(), Top(), SaveFile and the destructor wait for every
    // fill, and a fill that failed (out of memory) fails the save, which names the cause. Throws
    // std::out_of_range on an empty stack.
    void CloseElementLater(std::function<void(TiXmlElement&)> fill);
    // OpenElement, then CloseElement; nothing at all when the element cannot be opened.
    void WriteElement(const std::u16string& name, const char16_t* text, uint32_t cdata,
                      uint32_t protect);
    void WriteElement(const std::u16string& name, const std::u16string& text, uint32_t cdata,
                      uint32_t protect);
    // The number in unsigned decimal.
    void WriteNumberElement(const std::u16string& name, uint32_t number, uint32_t cdata,
                            uint32_t protect);
    // Throws std::out_of_range on an empty stack.
    void AddComment(const std::u16string& text);

    bool Loaded() const { return m_loaded; }
    // The document, once every element closed for later is filled.
    TiXmlDocument& Document() {
        WaitForFills();
        return m_doc;
    }
    // The top open element, or null, once every element closed for later is filled.
    TiXmlElement* Top() {
        WaitForFills();
        return m_open.empty() ? nullptr : m_open.back();
    }

private:
    // Attaches element to the element below it, else to the loaded root, else to the document;
    // false when it had nowhere to go (a loaded document without a root), and was deleted.
    bool Attach(std::unique_ptr<TiXmlElement> element);
    // Waits for every fill. The cause of the first fill that failed, or null.
    const char* WaitForFills();

    // The password for protected texts; wiped at destruction.
    SecureWString m_key;
    XmlDocument m_doc;
    bool m_loaded = false;
    std::vector<TiXmlElement*> m_open;
    std::vector<std::thread> m_fills;
    std::atomic<const char*> m_fillFailure{nullptr};
};

}  // namespace kv
