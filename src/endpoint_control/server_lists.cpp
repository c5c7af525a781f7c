// Storage of the gateway entries, the two server lists and the cloud management-server flag in
// the endpoint-control key.
#include "endpoint_control/server_lists.h"

#include <new>
#include <vector>

#include "common/text.h"
#include "schema/registry_keys.h"
#include "utilsdll.h"

namespace kv {
namespace {

// A key opened through the utility library, closed when it goes away.
class UtilsKey {
public:
    explicit UtilsKey(HKEY key) : m_key(key) {}
    ~UtilsKey() {
        if (m_key != nullptr)
            reg_closekeyW(m_key);
    }
    UtilsKey(const UtilsKey&) = delete;
    UtilsKey& operator=(const UtilsKey&) = delete;
    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

private:
    HKEY m_key;
};

std::u16string IndexedName(const char16_t* prefix, size_t index) {
    return FormatText(u"%s%u", prefix, static_cast<unsigned>(index));
}

// Removes prefix<from>, prefix<from + 1>, ... until a removal fails (the first missing index).
void RemoveIndexedValuesFrom(HKEY key, const char16_t* prefix, size_t from) {
    for (size_t i = from;; ++i) {
        if (!reg_removevalueW(key, IndexedName(prefix, i).c_str()))
            break;
    }
}

// A string value in plain text, the utility library's buffer wiped before it is released.
std::optional<SecureWString> ReadPlainString(HKEY key, const char16_t* name) {
    WCHAR* data = nullptr;
    if (!reg_getstringW(key, name, &data, 0) || data == nullptr) {
        if (data != nullptr)
            reg_free(data);
        return std::nullopt;
    }
    size_t length = std::char_traits<char16_t>::length(data);
    std::optional<SecureWString> text;
    try {
        text.emplace();
        text->str().assign(data, length);
    } catch (const std::bad_alloc&) {
        text.reset();
    }
    SecureWipe(data, length * sizeof(char16_t));
    reg_free(data);
    return text;
}

}  // namespace

void WriteGatewayList(HKEY key, const std::u16string& text) {
    // Split a private copy first: when memory runs out here, the stored entries stay untouched.
    std::vector<std::u16string> pieces;
    try {
        SecureWString copy(text);
        SplitText(copy.str(), u";", pieces);
    } catch (const std::bad_alloc&) {
        for (std::u16string& piece : pieces)
            SecureWipeString(piece);
        return;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
        reg_setstring_encW(key, IndexedName(u"RPLR", i).c_str(), pieces[i].c_str());
        SecureWipeString(pieces[i]);
    }
    RemoveIndexedValuesFrom(key, u"RPLR", pieces.size());
}

void SetServerList(HKEY key, const std::u16string& text, bool isMgs) {
    reg_setstring_encW(key, isMgs ? u"mgs_list" : u"plr_list", text.c_str());
    if (!isMgs)
        RemoveIndexedValuesFrom(key, u"RDPLR", 0);
}

std::optional<SecureWString> ReadCloudClientValue(const char16_t* name) {
    UtilsKey key(reg_openkeyW(HKEY_LOCAL_MACHINE, kCloudClientKey));
    if (!key)
        return std::nullopt;
    return ReadPlainString(key.get(), name);
}

std::optional<std::u16string> ReadCloudServer() {
    std::optional<SecureWString> text = ReadCloudClientValue(u"server");
    if (!text)
        return std::nullopt;
    return text->str();
}

std::optional<std::u16string> ReadCloudInvitationCode() {
    std::optional<SecureWString> text = ReadCloudClientValue(u"invitation_code");
    if (!text)
        return std::nullopt;
    return text->str();
}

void SetCloudMgsFlag(uint32_t on) {
    UtilsKey key(reg_openkeyW(HKEY_LOCAL_MACHINE, kEndpointControlKey));
    if (key)
        reg_setDWORDW(key.get(), u"cloud_mgs", on != 0 ? 1 : 0);
}

std::vector<SecureWString> ReadGatewayList(HKEY key) {
    std::vector<SecureWString> entries;
    for (size_t i = 0;; ++i) {
        std::optional<SecureWString> entry = ReadPlainString(key, IndexedName(u"RPLR", i).c_str());
        if (!entry)
            break;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::optional<SecureWString> ReadServerList(HKEY key, bool isMgs) {
    return ReadPlainString(key, isMgs ? u"mgs_list" : u"plr_list");
}

}  // namespace kv
