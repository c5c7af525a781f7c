// Import of a key tree: the `value` children of one element replace the registry key tree.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>

#include <tinyxml.h>

#include "common/text.h"
#include "common/two_halves.h"
#include "platform/registry_transaction.h"
#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/record_cut.h"
#include "regtree/registry_tree.h"
#include "regtree/utility_handles.h"
#include "schema/import_tables.h"
#include "schema/protected_text.h"
#include "utilsdll.h"

namespace kv {

namespace {

struct HeapFree {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};
using HeapBytes = std::unique_ptr<uint8_t, HeapFree>;

// A number as strtoul reads it with a 32-bit unsigned long (so the result does not depend on
// the platform's long): leading white space, an optional sign, decimal digits up to the first
// other character. No digits give 0, a magnitude beyond 32 bits gives 0xFFFFFFFF, a minus sign
// negates modulo 2^32 ("-1" is 0xFFFFFFFF).
uint32_t ReadUnsigned32(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (!overflow) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
            overflow = magnitude > 0xFFFFFFFFu;
        }
    }
    if (overflow)
        return 0xFFFFFFFFu;
    const uint32_t value = static_cast<uint32_t>(magnitude);
    return negative ? 0u - value : value;
}

// Decodes hexadecimal record data; false only when the bytes cannot be allocated.
bool DecodeRecordHex(const std::string& text, HeapBytes& bytes, size_t& count) {
    uint8_t* decoded = nullptr;
    count = 0;
    if (!DecodeHex(text, &decoded, &count))
        return false;
    bytes.reset(decoded);
    return true;
}

// ---- per type: checking a record while collecting, and writing it ----

// A REG_SZ is protected when marked so or when its data has the protected prefix: its data is
// then opened with the password before anything is written.
bool CollectString(ValueRecord& record) {
    if (!record.enc && record.data.compare(0, kProtectedPrefixChars, kProtectedPrefixUtf8) != 0)
        return false;
    record.enc = true;
    return true;
}

bool CollectAsIs(ValueRecord&) {
    return false;
}

bool CollectNumber(ValueRecord& record) {
    record.number = ReadUnsigned32(record.data.c_str());
    return false;
}

// plain is the text of a protected string (null for every other record).
void WriteString(HKEY target, const std::u16string& name, const ValueRecord& record,
                 const SecureWString* plain) {
    if (record.enc) {
        if (plain != nullptr)
            reg_setstring_encW(target, name.c_str(), plain->c_str());
        return;
    }
    const std::u16string text = Utf8ToWideRecord(record.data);
    reg_setstringW(target, name.c_str(), text.c_str());
}

void WriteBinary(HKEY target, const std::u16string& name, const ValueRecord& record,
                 const SecureWString*) {
    HeapBytes bytes;
    size_t count = 0;
    if (DecodeRecordHex(record.data, bytes, count))
        reg_setbinaryW(target, name.c_str(), bytes.get(), static_cast<DWORD>(count));
}

void WriteNumber(HKEY target, const std::u16string& name, const ValueRecord& record,
                 const SecureWString*) {
    reg_setDWORDW(target, name.c_str(), record.number);
}

// The bytes are the value's zero-terminated strings closed by an empty one, as the export wrote
// them. The utility library reads up to the first double zero, so one is always added after
// the decoded units: a text that lacks it is never read beyond its end.
void WriteMultiString(HKEY target, const std::u16string& name, const ValueRecord& record,
                      const SecureWString*) {
    HeapBytes bytes;
    size_t count = 0;
    if (!DecodeRecordHex(record.data, bytes, count))
        return;
    std::u16string list;
    list.reserve(count / 2 + 2);
    for (size_t i = 0; i + 1 < count; i += 2) {
        list.push_back(static_cast<char16_t>(bytes.get()[i] | bytes.get()[i + 1] << 8));
    }
    list.push_back(u'\0');
    list.push_back(u'\0');
    reg_setmultistringW(target, name.c_str(), list.c_str());
}

struct ImportedType {
    uint32_t type;
    // True when the record's data is a protected text, to be opened with the password.
    bool (*collect)(ValueRecord& record);
    void (*write)(HKEY target, const std::u16string& name, const ValueRecord& record,
                  const SecureWString* plain);
};

// The value types that a tree import writes; children of any other type are passed over.
const ImportedType kImportedTypes[] = {
    {REG_SZ, CollectString, WriteString},
    {REG_BINARY, CollectAsIs, WriteBinary},
    {REG_DWORD, CollectNumber, WriteNumber},
    {REG_MULTI_SZ, CollectAsIs, WriteMultiString},
};

const ImportedType* FindImportedType(uint32_t type) {
    for (const ImportedType& entry : kImportedTypes) {
        if (entry.type == type)
            return &entry;
    }
    return nullptr;
}

// Opens the protected texts of the records into their secrets, the two halves at once when
// there are enough of them to pay for a thread (each opening is a decryption). True when every
// text opened.
bool OpenSecrets(const std::vector<ValueRecord>& records, std::vector<RecordSecret>& secrets,
                 const std::u16string& password) {
    constexpr size_t kFewest = 64;
    std::atomic<bool> opened{true};
    RunInTwoHalves(
        secrets.size() >= kFewest ? secrets.size() / 2 : 0, secrets.size(),
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end && opened; ++i) {
                RecordSecret& secret = secrets[i];
                if (!DecodeRegistryString(records[secret.record].data, password, secret.text))
                    opened = false;
            }
        });
    return opened;
}

}  // namespace

bool CollectValueRecords(const TiXmlElement& element, const std::u16string& password,
                         std::vector<ValueRecord>& records, std::vector<RecordSecret>& secrets) {
    size_t children = 0;
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        ++children;
    records.reserve(records.size() + children);
    for (const TiXmlNode* node = element.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        // Any child element with the four attributes counts, whatever its name.
        const TiXmlElement* child = node->ToElement();
        if (child == nullptr)
            continue;
        const char* key = child->Attribute("key");
        const char* name = child->Attribute("name");
        const char* type = child->Attribute("type");
        const char* data = child->Attribute("data");
        if (key == nullptr || name == nullptr || type == nullptr || data == nullptr ||
            *name == '\0')
            continue;
        const char* enc = child->Attribute("enc");

        ValueRecord record;
        record.key = key;
        record.name = name;
        record.enc = enc != nullptr && std::strcmp(enc, "0") != 0;
        record.type = ReadUnsigned32(type);
        record.data = data;
        const ImportedType* handling = FindImportedType(record.type);
        if (handling == nullptr)
            continue;
        if (handling->collect(record)) {
            secrets.emplace_back();
            secrets.back().record = records.size();
        }
        records.push_back(std::move(record));
    }
    return OpenSecrets(records, secrets, password);
}

bool IsPlainKeyPath(std::string_view key) {
    if (key.empty() || key.front() == '\\' || key.back() == '\\')
        return false;
    return key.find("\\\\") == std::string_view::npos;
}

void EnsureKeyPath(const std::u16string& topKeyPath, const std::u16string& relativeKeyPath) {
    std::vector<std::u16string> pieces;
    SplitText(relativeKeyPath, u"\\", pieces);
    std::u16string path = topKeyPath;
    for (const std::u16string& piece : pieces) {
        path.push_back(u'\\');
        path.append(piece);
        UtilKey created(reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str()));
    }
}

namespace {

// Writes records[begin, end) below top (the key at keyPath), the protected strings from their
// secrets.
void WriteRecordRange(const std::vector<ValueRecord>& records,
                      const std::vector<RecordSecret>& secrets, size_t begin, size_t end, HKEY top,
                      const std::u16string& keyPath) {
    // The values of one key follow each other (the export writes them key by key): the subkey
    // made and opened for a record serves the records after it that name the same key, whose
    // key text (compared as in the file) is not converted again. Keys that share their leading
    // levels follow each other too: the key of those levels, made and opened once, is where the
    // last level of each is made.
    const std::string* lastKeyText = nullptr;
    std::u16string key;
    std::u16string openKey;
    UtilKey subkey;
    std::u16string openParent;
    UtilKey parent;
    auto secret = secrets.begin();  // the first one not behind the record
    for (size_t i = begin; i < end; ++i) {
        const ValueRecord& record = records[i];
        const ImportedType* handling = FindImportedType(record.type);
        if (handling == nullptr)
            continue;
        if (lastKeyText == nullptr || record.key != *lastKeyText) {
            key = Utf8ToWideRecord(record.key);
            lastKeyText = &record.key;
        }
        const SecureWString* plain = nullptr;
        if (record.enc) {
            while (secret != secrets.end() && secret->record < i)
                ++secret;
            if (secret != secrets.end() && secret->record == i)
                plain = &secret->text;
        }
        const std::u16string name = Utf8ToWideRecord(record.name);
        if (key.empty()) {
            handling->write(top, name, record, plain);
            continue;
        }
        if (!subkey || key != openKey) {
            subkey.Reset();
            if (IsPlainKeyPath(record.key)) {
                // Creating the whole path makes its missing levels, as the level by level
                // walk below would, and the handle it gives is the one the open would give.
                // Made from the top key (a shorter walk), the last level from the key of the
                // leading ones; from the root when that fails (a key may have been deleted by
                // another program since).
                const size_t last = key.rfind(u'\\');
                if (last == std::u16string::npos) {
                    subkey.Reset(reg_createkeyW(top, key.c_str()));
                } else {
                    const std::u16string_view leading(key.data(), last);
                    if (!parent || leading != openParent) {
                        openParent.assign(leading);
                        parent.Reset(reg_createkeyW(top, openParent.c_str()));
                    }
                    if (parent)
                        subkey.Reset(reg_createkeyW(parent.Get(), key.c_str() + last + 1));
                    if (!subkey)
                        parent.Reset();
                }
                if (!subkey)
                    subkey.Reset(
                        reg_createkeyW(HKEY_LOCAL_MACHINE, (keyPath + u"\\" + key).c_str()));
            } else {
                EnsureKeyPath(keyPath, key);
                subkey.Reset(reg_openkeyW(HKEY_LOCAL_MACHINE, (keyPath + u"\\" + key).c_str()));
            }
            if (!subkey)
                continue;
            openKey = key;
        }
        handling->write(subkey.Get(), name, record, plain);
    }
}

}  // namespace

bool WriteValueRecords(const std::vector<ValueRecord>& records,
                       const std::vector<RecordSecret>& secrets, const std::u16string& keyPath) {
    UtilKey top(reg_createkeyW(HKEY_LOCAL_MACHINE, keyPath.c_str()));
    if (!top)
        return false;
    // Two halves at once where the registry takes writes from any thread: each value's write
    // waits for the server's answer, and the other half's request is served meanwhile.
    const size_t cut =
        platform::kRegistryWritesFromAnyThread ? IndependentCut(records) : records.size();
    RunInTwoHalves(cut, records.size(), [&](size_t begin, size_t end) {
        WriteRecordRange(records, secrets, begin, end, top.Get(), keyPath);
    });
    return true;
}

void ImportRegistryTree(TiXmlDocument& doc, const std::u16string& password,
                        const std::u16string& elementPath, const std::u16string& keyPath) {
    const TiXmlNode* rootNode = doc.FirstChild(kConfigurationRootUtf8);
    const TiXmlElement* element = rootNode != nullptr ? rootNode->ToElement() : nullptr;
    if (element == nullptr)
        return;
    std::vector<std::u16string> pieces;
    SplitText(elementPath, u"\\", pieces);
    for (const std::u16string& piece : pieces) {
        element = element->FirstChildElement(WideToUtf8(piece).c_str());
        if (element == nullptr)
            return;
    }

    // Everything is read and checked before the old tree goes: a file whose protected values do
    // not decrypt leaves the key as it was.
    std::vector<ValueRecord> records;
    std::vector<RecordSecret> secrets;
    if (!CollectValueRecords(*element, password, records, secrets))
        return;
    reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, keyPath.c_str());
    if (!records.empty())
        WriteValueRecords(records, secrets, keyPath);
}

}  // namespace kv
