// Reading and seeding the registry in the list and rule tests, through the utility library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "common/text.h"
#include "regtree/registry_tree.h"
#include "session/call_session.h"
#include "session/element_path.h"
#include "support/import_state.h"
#include "support/utilsdll_registry.h"
#include "utilsdll.h"

namespace liststest {

constexpr const char16_t* kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";

inline std::u16string Below(const std::u16string& subkey) {
    return std::u16string(kEsnac) + u"\\" + subkey;
}

using kvtest::Dword;
using kvtest::Encrypted;
using kvtest::Key;
using kvtest::KeyExists;
using kvtest::SetDword;
using kvtest::SetString;
using kvtest::String;
using kvtest::Subkeys;
using kvtest::Values;

// Back to the state of a freshly loaded library: the password, counters, flags, lists and
// accumulators.
inline void ResetImportState() {
    kv::Session().WipePassword();
    kvtest::ResetImportState();
}

// Walks fragment, placed inside tallowin_configuration\endpoint_control, as the import walks a
// configuration file: children before their parent, the session's element path on the element.
// visit is called for every element of the fragment (not for the two enclosing ones).
using Visit = std::function<void(const TiXmlElement&, const std::u16string& name,
                                 const std::u16string& text)>;

inline void WalkElement(const TiXmlElement& element, const Visit& visit, bool visitSelf) {
    std::optional<std::u16string>& path = kv::Session().elementPath;
    kv::PushElementPath(path, kv::Utf8ToWide(element.ValueStr()));
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        WalkElement(*child, visit, true);
    if (visitSelf) {
        const char* text = element.GetText();
        visit(element, kv::Utf8ToWide(element.ValueStr()),
              text != nullptr ? kv::Utf8ToWide(text) : std::u16string());
    }
    kv::PopElementPath(path);
}

inline void WalkFragment(const std::string& fragment, const Visit& visit) {
    TiXmlDocument doc;
    std::string xml = "<tallowin_configuration><endpoint_control>" + fragment +
                      "</endpoint_control></tallowin_configuration>";
    doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(doc.Error()) << doc.ErrorDesc() << " in " << fragment;
    kv::Session().elementPath.reset();
    kv::PushElementPath(kv::Session().elementPath, u"tallowin_configuration");
    WalkElement(*doc.RootElement()->FirstChildElement(), visit, false);
    kv::Session().elementPath.reset();
}

// The same for a handler that takes the element's name and text.
inline void WalkFragment(const std::string& fragment,
                         void (*handler)(const std::u16string&, const std::u16string&)) {
    WalkFragment(fragment, [handler](const TiXmlElement&, const std::u16string& name,
                                     const std::u16string& text) { handler(name, text); });
}

}  // namespace liststest
