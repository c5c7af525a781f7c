#include "endpoint_control/import_element.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include <tinyxml.h>

#include "schema/components.h"
#include "common/text.h"
#include "endpoint_control/list_import.h"
#include "endpoint_control/pending_values.h"
#include "endpoint_control/server_lists.h"
#include "endpoint_control/visibility_import.h"
#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "regtree/registry_tree.h"
#include "schema/decimal_text.h"
#include "schema/element_dispatch.h"
#include "schema/import_tables.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "session/call_session.h"
#include "session/element_path.h"
#include "utilsdll.h"

namespace kv {

namespace {

// Wipes a string in place when the scope ends; texts of the section may be secrets.
struct WipeAtExit {
    std::u16string& text;
    ~WipeAtExit() { SecureWipeString(text); }
};

// ---- the element handed to a handler ----

struct TagInput {
    const std::u16string& name;  // the element's own name
    const std::u16string& text;  // its text, empty when it has none
    const TiXmlElement* element;
    const char16_t* tag;  // the tag its dispatch row recognised
    RuleImport importRules;
};

void AppendNumber(const char16_t* valueName, uint32_t number) {
    PendingValue record;
    record.name = valueName;
    record.type = REG_DWORD;
    record.number = number;
    SectionList().push_back(std::move(record));
}

void AppendText(const char16_t* valueName, const std::u16string& text) {
    PendingValue record;
    record.name = valueName;
    record.type = REG_SZ;
    record.text = text;
    SectionList().push_back(std::move(record));
}

uint32_t YesNo(const std::u16string& text) {
    return CountsAsYes(text) ? 1 : 0;
}

// ---- the tag table (import_tables.h) ----

uint32_t CertAction(const std::u16string& text) {
    const std::u16string lower = ToLowerText(text);
    for (uint32_t number = 0; number < sizeof(kCertActions) / sizeof(kCertActions[0]); ++number) {
        if (lower == kCertActions[number])
            return number;
    }
    return 0;
}

void AppendTableTag(const TagInput& input) {
    if (const TagRow* found = FindTagRow(input.tag)) {
        const TagRow& row = *found;
        switch (row.data) {
            case Data::YesNo:
                AppendNumber(row.valueName, YesNo(input.text));
                break;
            case Data::InvertedYesNo:
                AppendNumber(row.valueName, 1 - YesNo(input.text));
                break;
            case Data::Text:
                AppendText(row.valueName, input.text);
                break;
            case Data::CertAction:
                AppendNumber(row.valueName, CertAction(input.text));
                break;
            case Data::Number:
                AppendNumber(row.valueName,
                             static_cast<uint32_t>(ReadLeadingDecimal(input.text.c_str())));
                break;
        }
    }
}

// ---- handlers of their own ----

void ImportEnabled(const TagInput& input) {
    if (!IsComponentInstalled(kEndpointControlComponent))
        return;
    AppendNumber(u"enabled", YesNo(input.text));
    if (input.text != u"1" && input.text != u"0") {
        CallSession& session = Session();
        const std::u16string& path = *session.elementPath;
        log_debug_fmt(session.LogHandle,
                      u"ImportConfig: tag <%s> value should be 1(YES) or 0(NO) (%s). Was "
                      u"imported as 0.",
                      path.c_str(), input.text.c_str());
        session.invalidValue = 1;
    }
}

// "probe:keep-alive" in seconds; a number that is not there keeps its default.
void ImportSocketTimeouts(const TagInput& input) {
    int32_t probe = kSocketTimeouts.importProbe;
    int32_t keepAlive = kSocketTimeouts.importKeepAlive;
    const char16_t* p = input.text.c_str();
    if (ReadDecimal(p, probe) && *p == u':') {
        ++p;
        ReadDecimal(p, keepAlive);
    }
    AppendNumber(kSocketTimeouts.probeValue, static_cast<uint32_t>(probe));
    AppendNumber(kSocketTimeouts.keepAliveValue, static_cast<uint32_t>(keepAlive));
}

void ImportVdom(const TagInput& input) {
    AppendTableTag(input);
    CurrentVdom() = input.text;
}

void ImportDisplay(const TagInput& input) {
    ImportDisplayElement(input.tag, input.text);
}

void ImportEdr(const TagInput& input) {
    ImportEdrCollector(input.text);
}

void ImportGatewayList(const TagInput& input) {
    ImportPlrList(input.name, input.text);
}

void ImportSubnets(const TagInput& input) {
    ImportOnnetAddresses(input.name, input.text);
}

void ImportMacs(const TagInput& input) {
    ImportOnnetMacAddresses(input.name, input.text);
}

void ImportServers(const TagInput& input) {
    ImportServerEntries(input.name, input.text);
}

void ImportRules(const TagInput& input) {
    if (input.element == nullptr || input.importRules == nullptr)
        return;
    if (!input.importRules(*input.element, input.text))
        return;
    try {
        ApplyPendingValues(kEndpointControlModule, RuleList());
    } catch (const std::bad_alloc&) {
        // Out of memory: this element is passed over, as an unusable one would be.
    }
}

void ImportDem(const TagInput& input) {
    cfg_set_lookwell_enabled(YesNo(input.text));
}

// Cloud registration: the members of skyhold go straight into KV_ESNAC\cloud_client; the
// secrets arrive protected and are stored protected again by WriteCloudClientValue.
void ImportCloudRegistration(const TagInput& input) {
    for (const CloudRow& row : kCloudTable) {
        if (MatchElementPath(u"\\%s\\%s", u"skyhold", row.element) == nullptr)
            continue;
        if (row.secret) {
            std::u16string plain = DecodeProtectedText(input.text, Session().PasswordText());
            WipeAtExit wipe{plain};
            WriteCloudClientValue(row.valueName, plain);
        } else {
            WriteCloudClientValue(row.valueName, input.text);
        }
        break;
    }
    std::optional<std::u16string> server = ReadCloudServer();
    std::optional<std::u16string> invitation = ReadCloudInvitationCode();
    if (server && invitation)
        SetCloudMgsFlag(1);
    if (invitation)
        SecureWipeString(*invitation);
}

// ---- the dispatch table (import_tables.h) ----

using Handler = void (*)(const TagInput&);

struct ActionHandler {
    Action action;
    Handler handler;
};

// One row per action of the dispatch table.
constexpr ActionHandler kHandlers[] = {
    {Action::Enabled, ImportEnabled},
    {Action::SocketTimeouts, ImportSocketTimeouts},
    {Action::TagTable, AppendTableTag},
    {Action::Edr, ImportEdr},
    {Action::Vdom, ImportVdom},
    {Action::GatewayList, ImportGatewayList},
    {Action::Subnets, ImportSubnets},
    {Action::Macs, ImportMacs},
    {Action::Servers, ImportServers},
    {Action::Display, ImportDisplay},
    {Action::Cloud, ImportCloudRegistration},
    {Action::Rules, ImportRules},
    {Action::Dem, ImportDem},
};

Handler HandlerFor(Action action) {
    for (const ActionHandler& row : kHandlers) {
        if (row.action == action)
            return row.handler;
    }
    return nullptr;
}

constexpr size_t kDispatchRows = sizeof(kDispatchTable) / sizeof(kDispatchTable[0]);

ImportModes SessionModes() {
    const CallSession& session = Session();
    ImportModes modes;
    modes.gatewayImport = session.gatewayImport != 0;
    modes.gatewayIpImport = session.gatewayIpImport != 0;
    modes.installerImport = session.installerImport != 0;
    modes.newerFile = session.newerFile != 0;
    return modes;
}

// What the tests of an element path found: whether it lies in the section and which dispatch row
// holds (kDispatchRows for none). Both depend on nothing but the path and the mode flags, so the
// members of a list, which share their path, are decided once for all of them.
struct PathDecision {
    bool inSection = false;
    size_t row = kDispatchRows;
};

uint32_t ModeFlags() {
    const CallSession& session = Session();
    return (session.newerFile != 0 ? 1u : 0u) | (session.gatewayImport != 0 ? 2u : 0u) |
           (session.installerImport != 0 ? 4u : 0u) | (session.gatewayIpImport != 0 ? 8u : 0u);
}

PathDecision Decide() {
    PathDecision decision;
    const std::optional<std::u16string>& path = Session().elementPath;
    decision.inSection = path && InEndpointControlSection(*path);
    if (!decision.inSection)
        return decision;
    const ImportModes modes = SessionModes();
    if (const DispatchRow* row = FindDispatchRow(*path, &modes))
        decision.row = static_cast<size_t>(row - kDispatchTable);
    return decision;
}

// The decisions for the last few paths seen, kept for the elements after them: the members of a
// list entry (address, port, ...) take turns with their own paths.
struct RememberedDecision {
    bool valid = false;
    std::u16string path;
    uint32_t flags = 0;
    PathDecision decision;
};

constexpr size_t kRememberedPaths = 32;

PathDecision DecideForCurrentPath() {
    const std::optional<std::u16string>& path = Session().elementPath;
    if (!path)
        return Decide();
    static std::array<RememberedDecision, kRememberedPaths> remembered;
    static size_t next = 0;
    const uint32_t flags = ModeFlags();
    for (const RememberedDecision& known : remembered) {
        if (known.valid && known.flags == flags && known.path.size() == path->size() &&
            std::memcmp(known.path.data(), path->data(), path->size() * sizeof(char16_t)) == 0)
            return known.decision;
    }
    // The oldest one gives way.
    RememberedDecision& slot = remembered[next];
    next = (next + 1) % kRememberedPaths;
    slot.valid = false;
    slot.decision = Decide();
    slot.path = *path;
    slot.flags = flags;
    slot.valid = true;
    return slot.decision;
}

void Dispatch(size_t row, const std::u16string& name, const std::u16string& text,
              const TiXmlElement* element, RuleImport importRules) {
    if (row >= kDispatchRows)
        return;
    const DispatchRow& entry = kDispatchTable[row];
    if (Handler handler = HandlerFor(entry.action))
        handler(TagInput{name, text, element, RowTag(entry), importRules});
}

// Whether name is the section's element, A-Z taken as a-z (every element of the section asks).
bool NamesTheSection(const std::u16string& name) {
    constexpr size_t kLength = sizeof(kSectionElement) / sizeof(kSectionElement[0]) - 1;
    if (name.size() != kLength)
        return false;
    for (size_t i = 0; i < kLength; ++i) {
        const char16_t c = name[i];
        if ((c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c) !=
            kSectionElement[i])
            return false;
    }
    return true;
}

}  // namespace

bool ImportElement(const char* name, const char* text, const TiXmlElement* element,
                   RuleImport importRules) {
    if (name == nullptr)
        return false;
    const std::u16string wideName = Utf8ToWide(name);
    std::u16string wideText = text != nullptr ? Utf8ToWide(text) : std::u16string();
    WipeAtExit wipe{wideText};

    const PathDecision decision = DecideForCurrentPath();
    const bool inSection = decision.inSection;
    if (inSection) {
        if (NamesTheSection(wideName)) {
            // The end of the section: everything it holds has been gathered.
            ClearAbsentOptionalValues(SectionList());
            ApplyPendingValues(kEndpointControlModule, SectionList());
        } else {
            Dispatch(decision.row, wideName, wideText, element, importRules);
        }
    }
    PopElementPath(Session().elementPath);
    return inSection;
}

}  // namespace kv
