// The compliance rules of an imported nac element, written rule by rule through the rule list.
#include "signatures/signature_import.h"

#include <new>
#include <optional>

#include <tinyxml.h>

#include "common/text.h"
#include "platform/win32.h"
#include "schema/registry_keys.h"
#include "session/call_session.h"
#include "session/element_path.h"
#include "session/pending_list.h"
#include "utilsdll.h"

namespace kv {
namespace {

constexpr size_t kAttributeMaxChars = 259;

// One kind of rule kept as values of one Sig subkey (files and registry keys).
struct ValueRuleKind {
    const char16_t* groupPath;  // the group and its members
    const char16_t* rulePath;   // one rule
    const char16_t* subkey;     // below the module key
    const char16_t* keyPath;    // the same below HKEY_LOCAL_MACHINE, deleted before the first rule
    const char16_t* separator;  // between the element's text and the identifier
    uint32_t CallSession::*counter;
};

constexpr ValueRuleKind kFileRules = {
    u"\\nac\\files",          u"\\nac\\files\\path", u"Sig\\File", kFileRulesKey, u"*",
    &CallSession::fileCounter};
constexpr ValueRuleKind kRegistryRules = {u"\\nac\\registry", u"\\nac\\registry\\path",
                                          u"Sig\\Reg",        kRegistryRulesKey,
                                          u"\\\\\\\\\\",      &CallSession::registryCounter};

// An attribute decoded from UTF-8 and cut to 259 characters, never inside a surrogate pair;
// nullopt when the element has no such attribute.
std::optional<std::u16string> AttributeText(const TiXmlElement& element, const char* name) {
    const char* value = element.Attribute(name);
    if (value == nullptr)
        return std::nullopt;
    std::u16string text = Utf8ToWide(value);
    if (text.size() > kAttributeMaxChars) {
        size_t cut = kAttributeMaxChars;
        char16_t last = text[cut - 1];
        if (last >= 0xD800 && last <= 0xDBFF)
            --cut;
        text.resize(cut);
    }
    return text;
}

bool PathHas(const char16_t* pattern) {
    return MatchElementPath(pattern) != nullptr;
}

// Which rule an element path belongs to. It depends on the path alone, and the members of a
// rule list share theirs, so the searches are made once per path (for the last path seen).
enum class RulePlace {
    None,
    Signature,
    ProcessGroup,
    Process,
    FileGroup,
    File,
    RegistryGroup,
    Registry
};

RulePlace PlaceOfPath() {
    if (PathHas(u"\\nac\\processes\\process\\signature"))
        return RulePlace::Signature;
    if (PathHas(u"\\nac\\processes"))
        return PathHas(u"\\nac\\processes\\process") ? RulePlace::Process : RulePlace::ProcessGroup;
    if (PathHas(kFileRules.groupPath))
        return PathHas(kFileRules.rulePath) ? RulePlace::File : RulePlace::FileGroup;
    if (PathHas(kRegistryRules.groupPath))
        return PathHas(kRegistryRules.rulePath) ? RulePlace::Registry : RulePlace::RegistryGroup;
    return RulePlace::None;
}

RulePlace PlaceOfCurrentPath() {
    const std::optional<std::u16string>& path = Session().elementPath;
    if (!path)
        return PlaceOfPath();
    struct Remembered {
        bool valid = false;
        std::u16string path;
        RulePlace place = RulePlace::None;
    };
    static Remembered last;
    if (!last.valid || last.path != *path) {
        last.valid = false;
        last.place = PlaceOfPath();
        last.path = *path;
        last.valid = true;
    }
    return last.place;
}

std::u16string Decimal(uint32_t number) {
    return FormatText(u"%u", number);
}

void AppendRule(const std::u16string& subkey, const std::u16string& name,
                const std::u16string& text) {
    PendingValue record;
    record.subkey = subkey;
    record.name = name;
    record.type = 1;
    record.text = text;
    RuleList().push_back(std::move(record));
}

// Makes KV_ESNAC\Sig once per call: every rule asks for it.
void EnsureSigKey() {
    bool& made = Session().signatureKeyMade;
    if (made)
        return;
    HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, kSignatureKey);
    if (key != nullptr) {
        reg_closekeyW(key);
        made = true;
    }
}

std::u16string ProcessSubkey() {
    return FormatText(u"%s\\%s\\%u", u"Sig", u"Process", Session().processCounter);
}

void ImportSignature(const TiXmlElement& element, const std::u16string& text) {
    std::optional<std::u16string> name = AttributeText(element, "name");
    if (!name || name->empty())
        return;
    CallSession& session = Session();
    ++session.signatureCounter;
    AppendRule(ProcessSubkey(), Decimal(session.signatureCounter), *name + u"*" + text);
}

bool NameIs(const TiXmlElement& element, const char* expected) {
    return ToLowerText(Utf8ToWide(element.ValueStr())) == Utf8ToWide(expected);
}

// True when the element ended a process rule.
bool ImportProcessGroup(const TiXmlElement& element, RulePlace place) {
    CallSession& session = Session();
    if (session.processCounter == 0)
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kProcessRulesKey);
    if (place != RulePlace::Process)
        return false;
    // Only the process element itself ends a rule; anything else placed below it would
    // otherwise write a rule of its own and take the signatures gathered so far with it.
    if (!NameIs(element, "process"))
        return false;
    EnsureSigKey();
    std::u16string subkey = ProcessSubkey();
    if (std::optional<std::u16string> id = AttributeText(element, "id"))
        AppendRule(subkey, u"id", *id);
    if (std::optional<std::u16string> name = AttributeText(element, "name"))
        AppendRule(subkey, u"name", *name);
    std::optional<std::u16string> rule = AttributeText(element, "rule");
    bool absent = rule && ToLowerText(*rule) == u"absent";
    AppendRule(subkey, u"rule", absent ? u"absent" : u"present");
    ++session.processCounter;
    session.signatureCounter = 0;
    return true;
}

// True when the element made a rule.
bool ImportValueRule(const ValueRuleKind& kind, bool inRule, const TiXmlElement& element,
                     const std::u16string& text) {
    CallSession& session = Session();
    uint32_t& counter = session.*kind.counter;
    if (counter == 0)
        SHDeleteKeyW(HKEY_LOCAL_MACHINE, kind.keyPath);
    if (!inRule || text.empty())
        return false;
    std::optional<std::u16string> id = AttributeText(element, "id");
    if (!id)
        return false;
    ++counter;
    AppendRule(kind.subkey, Decimal(counter), text + kind.separator + *id);
    EnsureSigKey();
    return true;
}

}  // namespace

bool ImportSignatureRules(const TiXmlElement& element, const std::u16string& text) {
    try {
        switch (const RulePlace place = PlaceOfCurrentPath()) {
            case RulePlace::Signature:
                ImportSignature(element, text);
                break;
            case RulePlace::ProcessGroup:
            case RulePlace::Process:
                return ImportProcessGroup(element, place);
            case RulePlace::FileGroup:
            case RulePlace::File:
                return ImportValueRule(kFileRules, place == RulePlace::File, element, text);
            case RulePlace::RegistryGroup:
            case RulePlace::Registry:
                return ImportValueRule(kRegistryRules, place == RulePlace::Registry, element, text);
            case RulePlace::None:
                break;
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: this element is passed over, as an unusable one would be.
    }
    return false;
}

}  // namespace kv
