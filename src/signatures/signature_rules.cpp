#include "signatures/signature_rules.h"

#include "common/text.h"
#include "regtree/utility_handles.h"
#include "schema/registry_keys.h"
#include "utilsdll.h"

namespace kv {

namespace {

// Key and value names of up to 260 characters, with their terminating zero.
constexpr DWORD kNameCapacity = 261;
// Longest signature text looked at: an image name, "*" and the digest.
constexpr size_t kSignatureChars = 292;
constexpr DWORD kDigestBytes = 32;

const char16_t kSixBackslashes[] = u"\\\\\\\\\\\\";
const char16_t kFiveBackslashes[] = u"\\\\\\\\\\";

bool IsRuleAttributeName(const std::u16string& name) {
    const std::u16string lower = ToLowerText(name);
    return lower == u"id" || lower == u"name" || lower == u"rule";
}

// Turns one stored signature into sig; false when it is to be dropped.
bool ParseProcessSignature(const std::u16string& data, CProcessSignature& sig) {
    std::vector<std::u16string> pieces;
    SplitText(data.substr(0, kSignatureChars), u"*", pieces);
    if (pieces.size() == 1) {
        sig.imageName = ToLowerText(pieces[0]);
        return true;
    }
    if (pieces.size() != 2)
        return false;
    sig.imageName = ToLowerText(pieces[0]);
    sig.digestText = pieces[1];
    DWORD bytes = kDigestBytes;
    return hex2bin(sig.digestText.c_str(), static_cast<DWORD>(sig.digestText.size()),
                   sig.digest.data(), &bytes) &&
           bytes == kDigestBytes;
}

// Calls visit(name) for the name of every value of key, in enumeration order, up to the first
// index that cannot be read; names that do not fit kNameCapacity are passed over.
template <typename Visit>
void ForEachValueName(HKEY key, Visit visit) {
    for (DWORD i = 0;; ++i) {
        WCHAR name[kNameCapacity] = {};
        DWORD chars = kNameCapacity;
        const LSTATUS status =
            RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return;
        visit(static_cast<const WCHAR*>(name));
    }
}

// Calls visit(text) for every non-empty string value of the key at path.
template <typename Visit>
void ForEachStringValue(const char16_t* path, Visit visit) {
    UtilKey key = OpenUtilKey(path);
    if (!key)
        return;
    ForEachValueName(key.Get(), [&](const WCHAR* name) {
        UtilText data = ReadUtilString(key.Get(), name);
        if (data && data.Get()[0] != u'\0')
            visit(std::u16string(data.Get()));
    });
}

void LoadProcessRules(SignatureList& list) {
    UtilKey key = OpenUtilKey(kProcessRulesKey);
    if (!key)
        return;
    DWORD count = 0;
    if (!reg_getsubkeycount(key.Get(), &count, 0))
        return;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR name[kNameCapacity] = {};
        if (!reg_getsubkeynamebyindexW(key.Get(), i, name, kNameCapacity))
            continue;
        UtilKey subkey = OpenUtilKey(name, key.Get());
        if (!subkey)
            continue;
        auto rule = std::make_unique<CProcesses>();
        if (LoadProcessRule(*rule, subkey.Get()))
            list.push_back(std::move(rule));
    }
}

}  // namespace

bool ParseFileRule(const std::u16string& data, std::u16string& path, std::u16string& identifier) {
    std::vector<std::u16string> pieces;
    SplitText(data, u"*", pieces);
    if (pieces.size() < 2)
        return false;
    path = pieces[0];
    identifier = pieces[1];
    return true;
}

bool ParseRegistryRule(const std::u16string& data, std::u16string& path,
                       std::u16string& identifier) {
    // A key path keeps its own trailing backslash in front of the five of the separator.
    size_t six = data.find(kSixBackslashes);
    if (six != std::u16string::npos) {
        path = data.substr(0, six + 1);
        identifier = data.substr(six + 6);
        return true;
    }
    size_t five = data.find(kFiveBackslashes);
    if (five == std::u16string::npos)
        return false;
    path = data.substr(0, five);
    identifier = data.substr(five + 5);
    return true;
}

bool LoadProcessRule(CProcesses& rule, HKEY subkey) {
    UtilText id = ReadUtilString(subkey, u"id");
    if (!id)
        return false;
    rule.identifier = id.Get();

    // The display name and the rule mark are the same for every signature of the rule.
    UtilText displayName = ReadUtilString(subkey, u"name");
    UtilText ruleText = ReadUtilString(subkey, u"rule");
    uint32_t mark = kRuleNotGiven;
    if (ruleText)
        mark = ToLowerText(ruleText.Get()) == u"absent" ? kRuleAbsent : kRulePresent;

    ForEachValueName(subkey, [&](const WCHAR* name) {
        if (IsRuleAttributeName(name))
            return;
        UtilText data = ReadUtilString(subkey, name);
        if (!data || data.Get()[0] == u'\0')
            return;
        auto sig = std::make_unique<CProcessSignature>(rule.identifier);
        if (displayName)
            sig->name = displayName.Get();
        sig->rule = mark;
        if (ParseProcessSignature(data.Get(), *sig))
            rule.signatures.push_back(std::move(sig));
    });
    return !rule.signatures.empty();
}

void LoadSignatureRules(SignatureList& list) {
    list.clear();
    LoadProcessRules(list);
    ForEachStringValue(kFileRulesKey, [&list](const std::u16string& data) {
        std::u16string path, identifier;
        if (ParseFileRule(data, path, identifier))
            list.push_back(std::make_unique<CFileSignature>(path, identifier));
    });
    ForEachStringValue(kRegistryRulesKey, [&list](const std::u16string& data) {
        std::u16string path, identifier;
        if (ParseRegistryRule(data, path, identifier))
            list.push_back(std::make_unique<CRegistrySignature>(path, identifier));
    });
}

}  // namespace kv
