// Export of a key tree: every value of the tree's key and of its subkeys as one `value` element
// in a flat list under one element.
#include <cstring>
#include <memory>
#include <string>
#include <vector>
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
// The data buffer's first size; it grows to the largest value of the tree.
constexpr size_t kFirstDataBytes = 4096;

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

// ---- per type: the value's data, as the enumeration gave it, into the record ----

// One value of the key being exported: its name (zero-terminated), type and stored bytes.
struct ListedValue {
    const WCHAR* name;
    DWORD type;
    const BYTE* data;
    DWORD bytes;
};

// The stored text up to its first zero character, an odd last byte left out (as the utility
// library reads a string).
std::u16string StoredText(const ListedValue& value) {
    std::u16string text(value.bytes / sizeof(char16_t), u'\0');
    if (!text.empty())
        std::memcpy(&text[0], value.data, text.size() * sizeof(char16_t));
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}

// A string stored protected in the registry leaves only in the protected file form under the
// password (sealed after the walk: see SealSecrets); when that cannot be made, its data stays
// empty and it stays marked. Only a protected string is read again, through the utility
// library, which opens it.
void ReadString(HKEY key, const ListedValue& value, ValueRecord& record,
                RegistryWalkContext& walk) {
    record.enc = reg_is_encrypted_valueW(key, value.name) != 0;
    if (!record.enc) {
        record.data = WideToUtf8(StoredText(value));
        return;
    }
    RecordSecret secret;
    secret.record = walk.records.size();  // the record is appended next
    UtilityBuffer<WCHAR> read;
    if (reg_getstringW(key, value.name, &read.data, 0) && read.data != nullptr) {
        secret.text.str() = read.data;
        SecureWipe(read.data, secret.text.str().size() * sizeof(WCHAR));
    }
    walk.secrets.push_back(secret);
}

// The protected strings' texts under password into their records, each wiped once sealed. After
// the walk, so that the password's key, derived meanwhile on a thread of its own (see
// ExportEndpointControl), is ready by then.
void SealSecrets(RegistryWalkContext& walk, const std::u16string& password) {
    for (RecordSecret& secret : walk.secrets) {
        std::string protectedText;
        if (ProtectRegistryString(secret.text.str(), password, protectedText))
            walk.records[secret.record].data = std::move(protectedText);
        secret.text.Wipe();
    }
    walk.secrets.clear();
}

void ReadBytes(HKEY, const ListedValue& value, ValueRecord& record, RegistryWalkContext&) {
    record.data = EncodeHex(value.data, value.bytes);
}

// A number of any other size than four bytes is written as 0.
void ReadNumber(HKEY, const ListedValue& value, ValueRecord& record, RegistryWalkContext&) {
    DWORD number = 0;
    if (value.bytes == sizeof(number))
        std::memcpy(&number, value.data, sizeof(number));
    record.number = number;
}

// ---- per type: the attributes of the `value` element beyond key, name and type ----

void PutText(TiXmlElement& element, const ValueRecord& record) {
    element.SetAttribute("data", record.data.c_str());
}

// A number in signed decimal, as TinyXML's own integer attributes are written.
std::string SignedText(uint32_t number) {
    return std::to_string(static_cast<int>(static_cast<int32_t>(number)));
}

void PutNumber(TiXmlElement& element, const ValueRecord& record) {
    // Signed, as the reader's number rule gives the same 32 bits back (0xFFFFFFFF is -1).
    element.SetAttribute("data", SignedText(record.number).c_str());
}

struct ExportedType {
    uint32_t type;
    void (*read)(HKEY key, const ListedValue& value, ValueRecord& record,
                 RegistryWalkContext& walk);
    void (*put)(TiXmlElement& element, const ValueRecord& record);
    bool alwaysMarked;  // `enc` is written whatever the registry says
};

// Values of any other type are written with key, name and type only.
const ExportedType kExportedTypes[] = {
    {REG_SZ, ReadString, PutText, false},
    {REG_BINARY, ReadBytes, PutText, true},
    {REG_DWORD, ReadNumber, PutNumber, false},
    {REG_MULTI_SZ, ReadBytes, PutText, false},
};

const ExportedType* FindExportedType(uint32_t type) {
    for (const ExportedType& entry : kExportedTypes) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// The value at index of key, its data in buffer (grown as needed). ERROR_MORE_DATA when its name
// does not fit the name buffer (the value is left out), ERROR_NO_MORE_ITEMS past the last one.
LSTATUS EnumerateValue(HKEY key, DWORD index, WCHAR (&name)[kValueNameCapacity],
                       std::vector<BYTE>& buffer, ListedValue& value) {
    constexpr int kAttempts = 8;  // the value may grow between two tries
    LSTATUS status = ERROR_MORE_DATA;
    for (int attempt = 0; attempt < kAttempts && status == ERROR_MORE_DATA; ++attempt) {
        DWORD nameChars = kValueNameCapacity;
        DWORD bytes = static_cast<DWORD>(buffer.size());
        status = RegEnumValueW(key, index, name, &nameChars, nullptr, &value.type, buffer.data(),
                               &bytes);
        if (status == ERROR_SUCCESS) {
            value.name = name;
            value.data = buffer.data();
            value.bytes = bytes;
            return ERROR_SUCCESS;
        }
        if (status != ERROR_MORE_DATA)
            return status;
        // Either buffer may be short: the name alone tells which.
        nameChars = kValueNameCapacity;
        const LSTATUS nameOnly =
            RegEnumValueW(key, index, name, &nameChars, nullptr, nullptr, nullptr, nullptr);
        if (nameOnly != ERROR_SUCCESS)
            return nameOnly;
        buffer.resize(bytes > buffer.size() ? bytes : 2 * buffer.size());
    }
    return status;
}

}  // namespace

BOOL ExportKeyValues(HKEY key, const WCHAR* path, void* context) {
    RegistryWalkContext& walk = *static_cast<RegistryWalkContext*>(context);
    const std::string keyText = RelativeKeyText(path != nullptr ? path : u"", walk.startPath);
    std::vector<BYTE>& buffer = walk.buffer;
    if (buffer.empty())
        buffer.resize(kFirstDataBytes);
    WCHAR name[kValueNameCapacity] = {};
    for (DWORD index = 0;; ++index) {
        ListedValue value{};
        const LSTATUS status = EnumerateValue(key, index, name, buffer, value);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        ValueRecord record;
        record.name = WideToUtf8(value.name);
        record.type = value.type;
        if (const ExportedType* handling = FindExportedType(value.type))
            handling->read(key, value, record, walk);
        record.key = keyText;
        walk.records.push_back(std::move(record));
    }
    return TRUE;
}

void ExportRegistryTree(CXmlWriter& writer, const std::u16string& password,
                        const std::u16string& keyPath, const std::u16string& elementName) {
    auto walk = std::make_shared<RegistryWalkContext>();
    walk->startPath = keyPath;
    {
        UtilKey key(reg_openkeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()));
        if (key)
            reg_walk2W(key.Get(), keyPath.c_str(), ExportKeyValues, walk.get());
    }
    walk->buffer = std::vector<BYTE>();

    if (writer.OpenElement(elementName) == nullptr)
        return;
    // Sealing the protected strings and building the elements need no registry: they run beside
    // the rest of the export (the next tree's walk, the rules).
    auto key = std::make_shared<SecureWString>();
    key->str() = password;
    writer.CloseElementLater([walk, key](TiXmlElement& tree) {
        SealSecrets(*walk, key->str());
        key->Wipe();
        for (const ValueRecord& record : walk->records) {
            auto value = std::make_unique<TiXmlElement>("value");
            value->SetAttribute("key", record.key.c_str());
            value->SetAttribute("name", record.name.c_str());
            value->SetAttribute("type", SignedText(record.type).c_str());
            const ExportedType* handling = FindExportedType(record.type);
            if (handling != nullptr)
                handling->put(*value, record);
            if (record.enc || (handling != nullptr && handling->alwaysMarked))
                value->SetAttribute("enc", "1");
            tree.LinkEndChild(value.release());
        }
    });
}

}  // namespace kv
