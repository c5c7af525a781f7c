// A registry key tree as a flat list of `value` elements under one XML element, both ways.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/secure.h"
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
// element at elementPath (relative to the tallowin_configuration root) of the document. When the
// records cannot be collected, the key stays as it was.
void ImportRegistryTree(TiXmlDocument& doc, const std::u16string& password,
                        const std::u16string& elementPath, const std::u16string& keyPath);

bool CollectValueRecords(const TiXmlElement& element, const std::u16string& password,
                         std::vector<ValueRecord>& records);
bool WriteValueRecords(const std::vector<ValueRecord>& records, const std::u16string& keyPath,
                       const std::u16string& password);
void EnsureKeyPath(const std::u16string& topKeyPath, const std::u16string& relativeKeyPath);

// A protected string's plain text, read in the walk and sealed into its record after it.
struct WalkSecret {
    size_t record = 0;  // index in RegistryWalkContext::records
    SecureWString text;
};

// What the export's walk of a key tree gathers.
struct RegistryWalkContext {
    std::u16string startPath;          // the tree's key path, as given to the walk
    std::vector<ValueRecord> records;  // walk order
    std::vector<WalkSecret> secrets;   // the protected strings among them, in walk order
    std::vector<BYTE> buffer;          // the values' stored data, one after the other
};

// The walk callback of the export: appends one record for every value of key, whose path is
// the start path or the start path, a backslash and the subkey names. context is a
// RegistryWalkContext. Always goes on (TRUE).
BOOL ExportKeyValues(HKEY key, const WCHAR* path, void* context);

// Writes the tree at keyPath as the element `elementName` inside the writer's open element.
void ExportRegistryTree(CXmlWriter& writer, const std::u16string& password,
                        const std::u16string& keyPath, const std::u16string& elementName);

}  // namespace kv
