// A registry key tree as a flat list of `value` elements under one XML element, both ways.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

// A protected string's plain text beside its record: read in the export's walk and sealed into
// the record after it, or opened in the import's check of the records and written from there.
struct RecordSecret {
    size_t record = 0;  // index in the records
    SecureWString text;
};

// The records of the element's value children, and the plain texts of the protected strings
// among them in record order. False when a protected string does not open under password.
bool CollectValueRecords(const TiXmlElement& element, const std::u16string& password,
                         std::vector<ValueRecord>& records, std::vector<RecordSecret>& secrets);
// Writes the records below keyPath, protected strings from their secrets. False when the key at
// keyPath cannot be made.
bool WriteValueRecords(const std::vector<ValueRecord>& records,
                       const std::vector<RecordSecret>& secrets, const std::u16string& keyPath);
void EnsureKeyPath(const std::u16string& topKeyPath, const std::u16string& relativeKeyPath);
// A key text whose names are separated by single backslashes, with none before or after them:
// its levels are the names as EnsureKeyPath splits them, and the path opened is made of them.
bool IsPlainKeyPath(std::string_view key);

// What the export's walk of a key tree gathers.
struct RegistryWalkContext {
    std::u16string startPath;           // the tree's key path, as given to the walk
    std::vector<ValueRecord> records;   // walk order
    std::vector<RecordSecret> secrets;  // the protected strings among them, in walk order
    std::vector<BYTE> buffer;           // the values' stored data, one after the other
};

// The walk callback of the export: appends one record for every value of key, whose path is
// the start path or the start path, a backslash and the subkey names. context is a
// RegistryWalkContext. Always goes on (TRUE).
BOOL ExportKeyValues(HKEY key, const WCHAR* path, void* context);

// Writes the tree at keyPath as the element `elementName` inside the writer's open element.
void ExportRegistryTree(CXmlWriter& writer, const std::u16string& password,
                        const std::u16string& keyPath, const std::u16string& elementName);

}  // namespace kv
