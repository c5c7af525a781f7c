// Export of a key tree: every value of the tree's key and of its subkeys as one `value` element
// in a flat list under one element.
#include <memory>
#include <type_traits>

#include <tinyxml.h>

#include "common/text.h"
#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/registry_tree.h"
#include "regtree/utility_handles.h"
#include "regtree/xml_writer.h"
#include "utilsdll.h"

namespace kv {

namespace {

// Value names longer than this are not exported. The utility library counts the terminating
// zero in the capacity it is given, so the buffer and its capacity are one character more.
constexpr DWORD kValueNameChars = 260;
constexpr DWORD kValueNameCapacity = kValueNameChars + 1;

// A buffer handed out by the utility library, released with reg_free.
template <typename T>
struct UtilityBuffer {
    T* data = nullptr;
    ~UtilityBuffer() {
        if (data != nullptr)
            reg_free(data);
    }
};

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
    return text.size() >= prefix.size() &&
           ToLowerText(text.substr(0, prefix.size())) == ToLowerText(prefix);
}

// The key text of a record: the walk's path relative to the start path, subkey names joined by
// backslashes; empty for the start key. Only the leading start path is taken off, so subkey
// names that happen to contain the start path's text stay whole.
std::string RelativeKeyText(const std::u16string& path, const std::u16string& startPath) {
    if (!StartsWithNoCase(path, startPath))
        return WideToUtf8(path);
    size_t rest = startPath.size();
    if (rest < path.size() && path[rest] == u'\\')
        ++rest;
    return WideToUtf8(path.substr(rest));
}

// ---- per type: reading the value's data into the record ----

// A string stored protected in the registry leaves only in the protected file form under the
// password; when that cannot be made, its data stays empty and it stays marked.
void ReadString(HKEY key, const WCHAR* name, ValueRecord& record,
                const RegistryWalkContext& context) {
    SecureWString text;
    {
        UtilityBuffer<WCHAR> read;
        if (reg_getstringW(key, name, &read.data, 0) && read.data != nullptr) {
            text.str() = read.data;
            SecureWipe(read.data, text.str().size() * sizeof(WCHAR));
        }
    }
    record.enc = reg_is_encrypted_valueW(key, name) != 0;
    if (!record.enc) {
        record.data = WideToUtf8(text.str());
        return;
    }
    std::string protectedText;
    if (ProtectRegistryString(text.str(), context.password.str(), protectedText))
        record.data = std::move(protectedText);
}

void ReadMultiString(HKEY key, const WCHAR* name, ValueRecord& record, const RegistryWalkContext&) {
    UtilityBuffer<WCHAR> read;
    DWORD bytes = 0;
    if (reg_getmultistringW(key, name, &read.data, &bytes) && read.data != nullptr)
        record.data = EncodeHex(reinterpret_cast<const uint8_t*>(read.data), bytes);
}

void ReadNumber(HKEY key, const WCHAR* name, ValueRecord& record, const RegistryWalkContext&) {
    DWORD number = 0;
    if (reg_getDWORDW(key, name, &number))
        record.number = number;
}

void ReadBinary(HKEY key, const WCHAR* name, ValueRecord& record, const RegistryWalkContext&) {
    UtilityBuffer<BYTE> read;
    DWORD bytes = 0;
    reg_getbinaryW(key, name, &read.data, &bytes);
    if (read.data != nullptr)
        record.data = EncodeHex(read.data, bytes);
}

// ---- per type: the attributes of the `value` element beyond key, name and type ----

void PutText(TiXmlElement& element, const ValueRecord& record) {
    element.SetAttribute("data", record.data.c_str());
}

void PutNumber(TiXmlElement& element, const ValueRecord& record) {
    // Signed, as the reader's number rule gives the same 32 bits back (0xFFFFFFFF is -1).
    element.SetAttribute("data", static_cast<int>(static_cast<int32_t>(record.number)));
}

struct ExportedType {
    uint32_t type;
    void (*read)(HKEY key, const WCHAR* name, ValueRecord& record,
                 const RegistryWalkContext& context);
    void (*put)(TiXmlElement& element, const ValueRecord& record);
    bool alwaysMarked;  // `enc` is written whatever the registry says
};

// Values of any other type are written with key, name and type only.
const ExportedType kExportedTypes[] = {
    {REG_SZ, ReadString, PutText, false},
    {REG_BINARY, ReadBinary, PutText, true},
    {REG_DWORD, ReadNumber, PutNumber, false},
    {REG_MULTI_SZ, ReadMultiString, PutText, false},
};

const ExportedType* FindExportedType(uint32_t type) {
    for (const ExportedType& entry : kExportedTypes) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

}  // namespace

BOOL ExportKeyValues(HKEY key, const WCHAR* path, void* context) {
    RegistryWalkContext& walk = *static_cast<RegistryWalkContext*>(context);
    DWORD count = 0;
    if (!reg_getvaluecount(key, &count, 0) || count == 0)
        return TRUE;
    const std::string keyText = RelativeKeyText(path != nullptr ? path : u"", walk.startPath);
    for (DWORD index = 0; index < count; ++index) {
        WCHAR name[kValueNameCapacity] = {};
        if (!reg_getvaluenamebyindexW(key, index, name, kValueNameCapacity))
            continue;
        DWORD type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
            continue;
        ValueRecord record;
        record.name = WideToUtf8(name);
        record.type = type;
        if (const ExportedType* handling = FindExportedType(type))
            handling->read(key, name, record, walk);
        record.key = keyText;
        walk.records.push_back(std::move(record));
    }
    return TRUE;
}

void ExportRegistryTree(CXmlWriter& writer, const std::u16string& password,
                        const std::u16string& keyPath, const std::u16string& elementName) {
    RegistryWalkContext walk;
    walk.startPath = keyPath;
    walk.password.str() = password;
    {
        UtilKey key(reg_openkeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()));
        if (key)
            reg_walk2W(key.Get(), keyPath.c_str(), ExportKeyValues, &walk);
        walk.password.Wipe();
    }

    TiXmlElement* tree = writer.OpenElement(elementName);
    if (tree == nullptr)
        return;
    for (const ValueRecord& record : walk.records) {
        auto value = std::make_unique<TiXmlElement>("value");
        value->SetAttribute("key", record.key.c_str());
        value->SetAttribute("name", record.name.c_str());
        value->SetAttribute("type", static_cast<int>(record.type));
        const ExportedType* handling = FindExportedType(record.type);
        if (handling != nullptr)
            handling->put(*value, record);
        if (record.enc || (handling != nullptr && handling->alwaysMarked))
            value->SetAttribute("enc", 1);
        tree->LinkEndChild(value.release());
    }
    writer.CloseElement(nullptr, 0, 0);
}

}  // namespace kv
