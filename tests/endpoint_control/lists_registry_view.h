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
#include "endpoint_control/list_import.h"
#include "endpoint_control/pending_values.h"
#include "entry/call_session.h"
#include "regtree/registry_tree.h"
#include "utilsdll.h"

namespace liststest {

constexpr const char16_t* kEsnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";

inline std::u16string Below(const std::u16string& subkey) {
    return std::u16string(kEsnac) + u"\\" + subkey;
}

// A key of HKEY_LOCAL_MACHINE opened (or created) through the utility library.
class Key {
public:
    explicit Key(const std::u16string& path, bool create = false)
        : m_key(create ? reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str())
                       : reg_openkeyW(HKEY_LOCAL_MACHINE, path.c_str())) {}
    ~Key() {
        if (m_key != nullptr)
            reg_closekeyW(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key;
};

inline bool KeyExists(const std::u16string& path) {
    return static_cast<bool>(Key(path));
}

inline std::optional<std::u16string> String(HKEY key, const std::u16string& name) {
    WCHAR* data = nullptr;
    if (!reg_getstringW(key, name.c_str(), &data, 0) || data == nullptr)
        return std::nullopt;
    std::u16string text(data);
    reg_free(data);
    return text;
}

inline std::optional<std::u16string> String(const std::u16string& path,
                                            const std::u16string& name) {
    Key key(path);
    if (!key)
        return std::nullopt;
    return String(key.get(), name);
}

inline std::optional<uint32_t> Dword(const std::u16string& path, const std::u16string& name) {
    Key key(path);
    DWORD value = 0;
    if (!key || !reg_getDWORDW(key.get(), name.c_str(), &value))
        return std::nullopt;
    return value;
}

inline bool Encrypted(const std::u16string& path, const std::u16string& name) {
    Key key(path);
    return key && reg_is_encrypted_valueW(key.get(), name.c_str());
}

// Every value of the key with its text (plain); a key that does not open gives nothing.
inline std::map<std::u16string, std::u16string> Values(const std::u16string& path) {
    std::map<std::u16string, std::u16string> values;
    Key key(path);
    DWORD count = 0;
    if (!key || !reg_getvaluecount(key.get(), &count, 0))
        return values;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[260] = {};
        if (!reg_getvaluenamebyindexW(key.get(), i, name, 260))
            continue;
        values[name] = String(key.get(), name).value_or(u"<not a string>");
    }
    return values;
}

inline std::vector<std::u16string> Subkeys(const std::u16string& path) {
    std::vector<std::u16string> names;
    Key key(path);
    DWORD count = 0;
    if (!key || !reg_getsubkeycount(key.get(), &count, 0))
        return names;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[260] = {};
        if (reg_getsubkeynamebyindexW(key.get(), i, name, 260))
            names.push_back(name);
    }
    return names;
}

inline void SetString(const std::u16string& path, const std::u16string& name,
                      const std::u16string& text) {
    Key key(path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg_setstringW(key.get(), name.c_str(), text.c_str()));
}

inline void SetDword(const std::u16string& path, const std::u16string& name, uint32_t value) {
    Key key(path, true);
    ASSERT_TRUE(key);
    ASSERT_TRUE(reg_setDWORDW(key.get(), name.c_str(), value));
}

// Back to the state of a freshly loaded library: counters, flags, lists and accumulators.
inline void ResetImportState() {
    kv::CallSession& session = kv::Session();
    session.WipePassword();
    session.elementPath.reset();
    session.installerExport = 0;
    session.gatewayImport = 0;
    session.gatewayIpImport = 0;
    session.installerImport = 0;
    session.newerFile = 0;
    session.invalidValue = 0;
    session.visibilityMask = 0;
    session.processCounter = 0;
    session.signatureCounter = 0;
    session.fileCounter = 0;
    session.registryCounter = 0;
    session.gatewayEntryCounter = 0;
    kv::SectionList().clear();
    kv::RuleList().clear();
    kv::ListState() = kv::ListAccumulators();
    kv::CurrentVdom().clear();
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
