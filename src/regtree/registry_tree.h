// A registry key tree as a flat list of `value` elements under one XML element, both ways, and
// the element path that the section walk keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/secure.h"
#include "platform/win32.h"

class TiXmlElement;
class TiXmlDocument;

namespace kv {

class CXmlWriter;

// One registry value in transit between a key tree and a `value` element. Texts are UTF-8.
struct ValueRecord {
    std::string key;  // relative to the tree's top key; empty for the top key itself
    std::string name;
    uint32_t type = 0;
    bool enc = false;
    std::string data;
    uint32_t number = 0;
};

// Replaces the key tree at keyPath (under HKEY_LOCAL_MACHINE) by the `value` children of the
// element at elementPath (relative to the tallowin_configuration root) of the file. When the
// records cannot be collected, the key stays as it was.
void ImportRegistryTree(const std::u16string& filePath, const std::u16string& password,
                        const std::u16string& elementPath, const std::u16string& keyPath);
// The same on a document already loaded.
void ImportRegistryTree(TiXmlDocument& doc, const std::u16string& password,
                        const std::u16string& elementPath, const std::u16string& keyPath);

bool CollectValueRecords(const TiXmlElement& element, const std::u16string& password,
                         std::vector<ValueRecord>& records);
bool WriteValueRecords(const std::vector<ValueRecord>& records, const std::u16string& keyPath,
                       const std::u16string& password);
void EnsureKeyPath(const std::u16string& topKeyPath, const std::u16string& relativeKeyPath);

// What the export's walk of a key tree gathers.
struct RegistryWalkContext {
    std::u16string startPath;          // the tree's key path, as given to the walk
    SecureWString password;            // for protected strings; wiped after the walk
    std::vector<ValueRecord> records;  // walk order
};

// The walk callback of the export: appends one record for every value of key, whose path is
// the start path or the start path, a backslash and the subkey names. context is a
// RegistryWalkContext. Always goes on (TRUE).
BOOL ExportKeyValues(HKEY key, const WCHAR* path, void* context);

// Writes the tree at keyPath as the element `elementName` inside the writer's open element.
void ExportRegistryTree(CXmlWriter& writer, const std::u16string& password,
                        const std::u16string& keyPath, const std::u16string& elementName);

// \a + "b" -> \a\b; an empty optional + "a" -> \a.
void PushElementPath(std::optional<std::u16string>& path, const std::u16string& name);
// \a\b -> \a; \a -> empty text; empty stays empty.
void PopElementPath(std::optional<std::u16string>& path);

}  // namespace kv
