// Shared by the export tests: registry set-up through the Win32 names (independent of the code
// under test) and small readers for the XML the export produces.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "support/scratch_store.h"

namespace exporttest {

inline const char16_t kEsnac[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";

// Creates the key path below HKEY_LOCAL_MACHINE (and its parents).
inline void CreateKey(const std::u16string& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << kvtest::U8(path);
    RegCloseKey(key);
}

inline void SetValue(const std::u16string& path, const std::u16string& name, DWORD type,
                     const void* data, DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << kvtest::U8(path);
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS)
        << kvtest::U8(name);
    RegCloseKey(key);
}

inline void SetDword(const std::u16string& path, const std::u16string& name, uint32_t value) {
    SetValue(path, name, REG_DWORD, &value, sizeof(value));
}

inline void SetString(const std::u16string& path, const std::u16string& name,
                      const std::u16string& text) {
    SetValue(path, name, REG_SZ, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The utility library's component state: components\<id> installed / enabled.
inline void SetComponent(uint32_t id, uint32_t installed, uint32_t enabled = 0) {
    const std::u16string key =
        u"software\\Quillmar\\Tallowin\\components\\" + kvtest::U16(std::to_string(id));
    SetDword(key, u"installed", installed);
    SetDword(key, u"enabled", enabled);
}

// ---- reading XML ----

inline std::vector<const TiXmlElement*> ChildElements(const TiXmlNode* parent) {
    std::vector<const TiXmlElement*> children;
    if (parent == nullptr)
        return children;
    for (const TiXmlElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        children.push_back(child);
    return children;
}

inline std::vector<std::string> ChildNames(const TiXmlNode* parent) {
    std::vector<std::string> names;
    for (const TiXmlElement* child : ChildElements(parent))
        names.push_back(child->Value());
    return names;
}

// The element reached from start by the slash-separated names of path (first match at each
// step); null when there is none.
inline const TiXmlElement* Find(const TiXmlNode* start, const std::string& path) {
    const TiXmlNode* at = start;
    size_t pos = 0;
    while (at != nullptr && pos <= path.size()) {
        size_t slash = path.find('/', pos);
        std::string name =
            path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        at = at->FirstChildElement(name);
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    return at != nullptr ? at->ToElement() : nullptr;
}

// The first text child, or null.
inline const TiXmlText* TextNode(const TiXmlElement* element) {
    if (element == nullptr)
        return nullptr;
    for (const TiXmlNode* node = element->FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        if (const TiXmlText* text = node->ToText())
            return text;
    }
    return nullptr;
}

// The element's text ("" when it has none).
inline std::string Text(const TiXmlElement* element) {
    const TiXmlText* text = TextNode(element);
    return text != nullptr ? text->Value() : "";
}

inline bool IsCdata(const TiXmlElement* element) {
    const TiXmlText* text = TextNode(element);
    return text != nullptr && text->CDATA();
}

// Whether any text node below node is a CDATA section.
inline bool HoldsCdata(const TiXmlNode* node) {
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        if (const TiXmlText* text = child->ToText()) {
            if (text->CDATA())
                return true;
        } else if (HoldsCdata(child)) {
            return true;
        }
    }
    return false;
}

// The texts of the address children of element.
inline std::vector<std::string> Addresses(const TiXmlElement* element) {
    std::vector<std::string> texts;
    for (const TiXmlElement* child : ChildElements(element)) {
        EXPECT_STREQ(child->Value(), "address");
        texts.push_back(Text(child));
    }
    return texts;
}

}  // namespace exporttest
