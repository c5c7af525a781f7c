/*
 * Predicts what an import of an XML configuration would do with its elements, and reports texts
 * that would be ignored, replaced by a default or stored undecoded. CheckConfigFile loads the
 * document, lets a Checker walk it and sorts the findings by line; GuardConfigFile uses the same
 * walk with a narrower scope, after a look at the bytes that can spare the parsing. During the
 * walk m_path must name the element being visited, because the import's dispatch rows are looked
 * up by path. RootAttributes has to run first, since it settles the subtrees and the newer-file
 * flag that the walk relies on. RunCheck turns the findings into output and an exit status.
 */
#include "check.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <tinyxml.h>

#include "command.h"
#include "exit_status.h"
#include "file_io.h"
#include "guard_scan.h"
#include "import_ways.h"
#include "json_text.h"
#include "load_cause.h"
#include "op_words.h"
#include "platform/secure.h"
#include "reference_model.h"
#include "schema/config_file_text.h"
#include "schema/decimal_text.h"
#include "schema/element_dispatch.h"
#include "schema/import_tables.h"
#include "schema/nesting_limit.h"
#include "schema/protected_text.h"
#include "schema/subtrees.h"
#include "utf.h"

namespace kvtool {

namespace {

using ModeRow = ImportWay;

// The match is exact, letter case included, and the result points into the table itself. Null
// means an unknown name: IsCheckMode reports that, while the two file checks fall back to the
// first row.
const ModeRow* FindMode(const std::string& name) {
    for (const ModeRow& row : kImportWays)
        if (name == row.name)
            return &row;
    return nullptr;
}

// The password slot of an import holds at most this many characters.
constexpr size_t kPasswordChars = 127;
// The limit counts bytes of UTF-8, not characters.
constexpr size_t kQuotedTextBytes = 60;

// Null counts as an empty text. One invalid byte turns the whole text into a single U+FFFD, not
// just the byte itself.
std::u16string Wide(const char* utf8) {
    std::optional<std::u16string> text = DecodeUtf8(utf8 != nullptr ? utf8 : "");
    return text ? *text : std::u16string(1, u'\xFFFD');
}

std::string Quoted(const std::string& text) {
    if (text.size() <= kQuotedTextBytes)
        return "\"" + text + "\"";
    // The text is longer than the limit here, so text[cut] exists. If a two-byte character fills
    // bytes 59 and 60, text[60] is a continuation byte, cut drops to 59 and the character is left
    // out whole.
    size_t cut = kQuotedTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;  // not inside a UTF-8 sequence
    return "\"" + text.substr(0, cut) + "...\"";
}

// Letter case as the import's comparisons of these ASCII words ignore it.
std::u16string ToLowerAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

std::string Tag(const TiXmlElement& element) {
    return std::string("<") + element.Value() + ">";
}

// Only the exact one-character texts pass: an empty text, "01" or "1 " does not.
bool IsYesNoText(const std::u16string& text) {
    return text == u"1" || text == u"0";
}

// The whole text reads as one decimal number, as the import reads it.
bool ReadsAsNumber(const std::u16string& text, int32_t& value) {
    const char16_t* p = text.c_str();
    // ReadDecimal moves p past what it has read, so the test for the terminator turns down a
    // number with something behind it, such as "12x".
    return kv::ReadDecimal(p, value) && *p == u'\0';
}

// What the reference says to an element the import does not know: the known one it is most
// likely meant to be, when one is close, else where the known ones are listed.
std::string ReferenceHint(const std::string& name) {
    std::vector<std::string> nearest = NearestElements(name);
    // Close means at most one edit for every three bytes of the name: a name of nine bytes may
    // differ by three edits, one of two bytes by none.
    if (!nearest.empty() && EditDistance(name, nearest[0]) * 3 <= name.size())
        return " (nearest: " + nearest[0] + "; see: kvconfig explain " + nearest[0] + ")";
    return " (see: kvconfig explain, the elements the import knows)";
}

// What a walk looks for: everything, or (for the import's guard) the section and, when asked,
// the protected texts that would be stored undecoded.
enum class Scope { kAll, kSection, kSectionAndUndecoded };

// Made for one walk of one document: the flags, the counter and the subtree list are not reset
// between calls. It keeps references to the mode row and the findings, and pointers to elements of
// the document, so these must outlive the walk.
class Checker {
public:
    Checker(const ModeRow& mode, const kv_wchar* password, std::vector<CheckFinding>& findings,
            Scope scope = Scope::kAll)
        : m_mode(mode), m_modes(mode.modes), m_findings(findings), m_scope(scope) {
        // A null password and an empty one both leave m_password empty, which CheckProtected takes
        // as no password given.
        if (password != nullptr) {
            const char16_t* p = reinterpret_cast<const char16_t*>(password);
            // Characters past the 127th are dropped, so the trial decoding uses no more of the
            // password than the import's slot can hold.
            for (size_t i = 0; i < kPasswordChars && p[i] != u'\0'; ++i)
                m_password.str().push_back(p[i]);
        }
    }

    void Check(TiXmlDocument& doc);

private:
    void RootAttributes(TiXmlDocument& doc);
    void WalkChildren(const TiXmlElement& element, bool in_subtree);
    void Visit(const TiXmlElement& element, const char* text, bool in_subtree);
    void CheckSetting(const TiXmlElement& element, const kv::DispatchRow& row,
                      const std::u16string& text);
    void CheckYesNo(const TiXmlElement& element, const std::u16string& text,
                    const std::string& imported);
    void CheckIgnored(const TiXmlElement& element);
    void CheckProtected(const TiXmlElement& element, const std::u16string& text);
    // A walk for the section alone ends where the section is found.
    bool Done() const { return m_scope == Scope::kSection && m_section_found; }
    // Whether the guard's walk passes over text: only a text that starts with the protected
    // prefix can be one (strict UTF-8 decodes no other bytes into those ASCII characters).
    bool GuardSkips(const char* text) const {
        return m_scope == Scope::kSection ||
               (m_scope == Scope::kSectionAndUndecoded &&
                (text == nullptr ||
                 std::strncmp(text, kv::kProtectedPrefixUtf8, kv::kProtectedPrefixChars) != 0));
    }
    // Compares addresses, not names: a second element of the same name elsewhere, or later under
    // the same parent, is not taken for a subtree.
    bool IsSubtree(const TiXmlElement& element) const {
        return std::find(m_subtrees.begin(), m_subtrees.end(), &element) != m_subtrees.end();
    }
    // A finding about the file as a whole, or one about element.
    void Add(Severity severity, int line, std::string text,
             FindingKind kind = FindingKind::kOther) {
        m_findings.push_back({line, severity, kind, std::string(), std::move(text)});
    }
    void Add(Severity severity, const TiXmlElement& element, std::string text,
             FindingKind kind = FindingKind::kOther) {
        m_findings.push_back({element.Row(), severity, kind, element.Value(), std::move(text)});
    }

    const ModeRow& m_mode;
    // A copy, because RootAttributes may change the newer-file flag for this document while the
    // shared table row stays as it is.
    kv::ImportModes m_modes;
    kv::SecureWString m_password;
    std::vector<CheckFinding>& m_findings;
    const Scope m_scope;
    // Path of the current element from the top of the document, with a backslash before each name.
    std::u16string m_path;
    std::vector<const TiXmlElement*> m_subtrees;
    bool m_section_found = false;
    size_t m_onnet_lists_off = 0;  // on-net elements that the newer-file flag turns off
};

void Checker::RootAttributes(TiXmlDocument& doc) {
    // Without a root element of this exact name there are no subtrees and the mode's own flags
    // stand; the walk in Check still goes through whatever elements there are.
    TiXmlNode* node = doc.FirstChild(EncodeUtf8(kv::kConfigurationRoot).c_str());
    const TiXmlElement* root = node != nullptr ? node->ToElement() : nullptr;
    if (root == nullptr)
        return;
    // The elements whose whole key trees the import replaces, found as it finds them.
    for (const kv::SubtreeRow& row : kv::kSubtrees) {
        const TiXmlElement* element = root;
        std::u16string rest = row.elementPath;
        // Takes one name off the path per turn. For a path a\b the first turn steps to child a and
        // leaves b; the second finds no backslash, steps to b and leaves nothing. Only the first
        // child of each name is followed, and a missing one ends the search with null.
        while (element != nullptr && !rest.empty()) {
            size_t slash = rest.find(u'\\');
            element = element->FirstChildElement(EncodeUtf8(rest.substr(0, slash)).c_str());
            rest = slash == std::u16string::npos ? std::u16string() : rest.substr(slash + 1);
        }
        if (element != nullptr)
            m_subtrees.push_back(element);
    }
    // The root attributes count in gateway and installer imports only.
    if (!m_modes.gatewayImport && !m_modes.installerImport)
        return;
    // Without the attribute the flag keeps the value that the mode row gave it.
    if (const char* generated_by = root->Attribute("generatedby"))
        m_modes.newerFile = kv::IsNewerGenerator(generated_by);
}

void Checker::Check(TiXmlDocument& doc) {
    RootAttributes(doc);
    int first_row = 0;
    for (TiXmlNode* node = doc.FirstChild(); node != nullptr && !Done();
         node = node->NextSibling()) {
        const TiXmlElement* element = node->ToElement();
        if (element == nullptr)
            continue;
        // Kept as the place to report a missing section, which has no element of its own to point
        // to.
        if (first_row == 0)
            first_row = element->Row();
        m_path = u"\\" + Wide(element->Value());
        // Children come before their parent, and WalkChildren gives m_path back as it found it, so
        // Visit sees the path of this top-level element again.
        WalkChildren(*element, false);
        Visit(*element, element->GetText(), false);
    }
    // A walk that stopped early through Done has found the section, so this cannot fire for it by
    // mistake.
    if (!m_section_found)
        Add(Severity::kWarning, first_row,
            "no endpoint_control section: the import changes no setting", FindingKind::kNoSection);
    // One note for the whole file, not one per element, because a single root attribute turns all
    // of the counted elements off.
    if (m_onnet_lists_off > 0) {
        TiXmlNode* node = doc.FirstChild(EncodeUtf8(kv::kConfigurationRoot).c_str());
        const TiXmlElement* root = node->ToElement();
        Add(Severity::kNote, root->Row(),
            "generatedby " + Quoted(root->Attribute("generatedby")) +
                " names version 6.2.2 or later: the on-net lists "
                "(onnet_addresses, onnet_mac_addresses) are not imported");
    }
}

void Checker::WalkChildren(const TiXmlElement& element, bool in_subtree) {
    for (const TiXmlElement* child = element.FirstChildElement(); child != nullptr && !Done();
         child = child->NextSiblingElement()) {
        // The old length is all that is needed to step back: from \a the path grows to \a\b for
        // the child and is cut to two characters again after its visit. Done is tested only
        // between children, so an early end leaves the path restored too.
        const size_t length = m_path.size();
        m_path += u"\\" + Wide(child->Value());
        // The mark is handed down, so everything below a replaced subtree counts as part of it at
        // any depth.
        const bool child_in_subtree = in_subtree || IsSubtree(*child);
        const char* text = child->GetText();
        // TinyXML's GetText gives a text only when the first child is a text node. Such an element
        // is treated as a value, and elements that follow the text inside it are not walked.
        if (text == nullptr)
            WalkChildren(*child, child_in_subtree);
        Visit(*child, text, child_in_subtree);
        m_path.resize(length);
    }
}

void Checker::Visit(const TiXmlElement& element, const char* text, bool in_subtree) {
    if (!kv::InEndpointControlSection(m_path))
        return;
    // Must be set before the guard may skip the text, or a section without protected texts would
    // be reported as missing.
    m_section_found = true;
    if (GuardSkips(text))
        return;
    const std::u16string name = Wide(element.Value());
    // Neither the section element itself nor the content of a replaced subtree is matched against
    // the dispatch rows, so neither can be reported as an unknown setting.
    if (ToLowerAscii(name) == kv::kSectionElement || in_subtree)
        return;
    // Texts may be secrets: decoded straight into the string that is wiped below.
    std::u16string wide_text;
    // A failed decoding may leave part of the text behind, so that is wiped before the replacement
    // character goes in. A null text is not decoded and stays empty, which lets a setting without
    // a text be checked like any other value.
    if (text != nullptr && !DecodeUtf8Into(text, std::strlen(text), wide_text)) {
        kv::SecureWipeString(wide_text);
        wide_text.assign(1, u'\xFFFD');
    }
    if (const kv::DispatchRow* row = kv::FindDispatchRow(m_path, &m_modes)) {
        // Only a text that a row takes reaches the registry.
        if (wide_text.compare(0, kv::kProtectedPrefixChars, kv::kProtectedPrefix) == 0)
            CheckProtected(element, wide_text);
        // The guard's walk ends with the protected texts; findings about values belong to the full
        // check.
        if (m_scope == Scope::kAll)
            CheckSetting(element, *row, wide_text);
    } else if (m_scope == Scope::kAll &&
               (text != nullptr || element.FirstChildElement() == nullptr)) {
        CheckIgnored(element);  // a leaf that nothing takes
    }
    // Nothing returns between the decoding and this wipe. An early return added in between would
    // have to wipe the text as well.
    kv::SecureWipeString(wide_text);
}

// The parameter imported is the finished wording of what the import stores for a text that is
// neither 1 nor 0, so callers work it out before the test.
void Checker::CheckYesNo(const TiXmlElement& element, const std::u16string& text,
                         const std::string& imported) {
    if (!IsYesNoText(text))
        Add(Severity::kWarning, element,
            Tag(element) + " " + Quoted(EncodeUtf8(text)) + " is not 1 or 0: imported as " +
                imported);
}

void Checker::CheckSetting(const TiXmlElement& element, const kv::DispatchRow& row,
                           const std::u16string& text) {
    // Everything but an exact "1" counts as 0, so "true" is described as 0 here.
    const std::string yes = text == u"1" ? "1" : "0";
    switch (row.action) {
        // An error and not a warning as for other yes/no values, because the import itself also
        // reports this one as invalid.
        case kv::Action::Enabled:
            if (!IsYesNoText(text))
                Add(Severity::kError, element,
                    Tag(element) + " " + Quoted(EncodeUtf8(text)) +
                        " is not 1 or 0: imported as enabled = 0, and the import "
                        "reports an invalid value (last error 87)");
            break;
        case kv::Action::TagTable:
        case kv::Action::Vdom: {
            const kv::TagRow* tag = kv::FindTagRow(kv::RowTag(row));
            // A row without a tag row gives no finding; there is no value name to describe.
            if (tag == nullptr)
                break;
            const std::string value = EncodeUtf8(tag->valueName);
            int32_t number = 0;
            switch (tag->data) {
                case kv::Data::YesNo:
                    CheckYesNo(element, text, value + " = " + yes);
                    break;
                case kv::Data::InvertedYesNo:
                    // The inversion also applies to invalid texts: "yes" is not "1", so it is
                    // described as 1.
                    CheckYesNo(element, text, value + " = " + (text == u"1" ? "0" : "1"));
                    break;
                case kv::Data::Number:
                    // The message shows what ReadLeadingDecimal makes of the text, so the user
                    // sees the number that will be stored and not just that the text is wrong.
                    if (!ReadsAsNumber(text, number))
                        Add(Severity::kError, element,
                            Tag(element) + " " + Quoted(EncodeUtf8(text)) +
                                " is not a number: imported as " + value + " = " +
                                std::to_string(kv::ReadLeadingDecimal(text.c_str())));
                    break;
                case kv::Data::CertAction: {
                    // Letter case does not matter here: "Deny" passes, while "block" is reported
                    // as stored 0.
                    std::u16string lower = ToLowerAscii(text);
                    if (lower != u"deny" && lower != u"allow" && lower != u"warn")
                        Add(Severity::kError, element,
                            Tag(element) + " " + Quoted(EncodeUtf8(text)) +
                                " is not deny, allow or warn: imported as " + value + " = 0");
                    break;
                }
                // Free text has no wrong form, so there is nothing to report.
                case kv::Data::Text:
                    break;
            }
            break;
        }
        case kv::Action::SocketTimeouts: {
            // The starting values are what stays when a part is not reached. "3" sets probe to 3
            // and stops at the missing colon, so 3 and 5 are reported; "3:7s" sets both, yet is
            // reported with 3 and 7 because of the trailing letter.
            int32_t probe = 1;
            int32_t keep_alive = 5;
            const char16_t* p = text.c_str();
            bool whole = false;
            if (kv::ReadDecimal(p, probe) && *p == u':') {
                ++p;
                whole = kv::ReadDecimal(p, keep_alive) && *p == u'\0';
            }
            if (!whole)
                Add(Severity::kError, element,
                    Tag(element) + " " + Quoted(EncodeUtf8(text)) +
                        " is not two numbers PROBE:KEEPALIVE: imported as "
                        "connect_timeout_probe = " +
                        std::to_string(probe) +
                        ", connect_timeout_ka = " + std::to_string(keep_alive));
            break;
        }
        case kv::Action::Edr:
        case kv::Action::Dem:
            CheckYesNo(element, text, yes + (text == u"1" ? " (on)" : " (off)"));
            break;
        case kv::Action::Display:
            // Where no tab value is written the text makes no difference, so only the element's
            // lack of effect is reported, whatever it holds.
            if (!m_mode.writesTabs)
                Add(Severity::kWarning, element,
                    Tag(element) + " only counts in gateway and installer imports: a " +
                        m_mode.name + " import writes no tab value");
            else
                CheckYesNo(element, text, "0 (the tab is hidden)");
            break;
        // The content of these is not examined here; having a row is enough for them not to be
        // reported as ignored.
        case kv::Action::GatewayList:
        case kv::Action::Subnets:
        case kv::Action::Macs:
        case kv::Action::Servers:
        case kv::Action::Cloud:
        case kv::Action::Rules:
            break;
    }
}

// Reached only when no row holds for the path in the current mode. A second lookup without modes
// tells a setting that belongs to another mode from an element that is not known at all.
void Checker::CheckIgnored(const TiXmlElement& element) {
    // A row that holds in another mode, or for a file from an older generator.
    kv::ImportModes any_mode = m_modes;
    const kv::DispatchRow* row = kv::FindDispatchRow(m_path, nullptr);
    if (row != nullptr && row->mode == kv::Mode::NotNewerFile) {
        any_mode.newerFile = false;
        // Getting the same row with only the flag cleared proves that the file's generator is the
        // one reason it does not hold. The element is then just counted, for the single note that
        // Check adds at the end.
        if (kv::FindDispatchRow(m_path, &any_mode) == row) {
            ++m_onnet_lists_off;
            return;
        }
    }
    if (row != nullptr && row->mode == kv::Mode::GatewayOrInstaller)
        Add(Severity::kWarning, element,
            Tag(element) +
                " only counts in gateway and installer imports: "
                "ignored in a " +
                m_mode.name + " import");
    else if (row != nullptr && row->mode == kv::Mode::GatewayIpOrInstaller)
        Add(Severity::kWarning, element,
            Tag(element) +
                " only counts in gateway-ip and installer imports: "
                "ignored in a " +
                m_mode.name + " import");
    else
        Add(Severity::kWarning, element,
            Tag(element) + " is not a setting the import knows: ignored" +
                ReferenceHint(element.Value()));
}

// Both cases carry the kind kUndecoded, which tells them from other errors, and the messages name
// the element without repeating its text.
void Checker::CheckProtected(const TiXmlElement& element, const std::u16string& text) {
    if (m_password.empty())
        Add(Severity::kError, element,
            Tag(element) +
                " holds a protected text (EncX) and no password was "
                "given: imported as it stands, undecoded",
            FindingKind::kUndecoded);
    else if (!kv::ProtectedTextDecodes(text, m_password.str()))
        Add(Severity::kError, element,
            Tag(element) +
                " holds a protected text (EncX) that does not decode "
                "with the password: imported as it stands, undecoded",
            FindingKind::kUndecoded);
}

// The findings as a JSON array, one object a line.
std::string FindingsJson(const std::string& file, const std::vector<CheckFinding>& findings) {
    // No findings give "[]" on one line; otherwise each object starts on a new line, with a comma
    // before all but the first. Columns are left out.
    std::string out = "[";
    for (size_t i = 0; i < findings.size(); ++i) {
        const CheckFinding& finding = findings[i];
        out += std::string(i == 0 ? "\n" : ",\n") + "{\"file\": " + JsonString(file) +
               ", \"line\": " + std::to_string(finding.line) + ", \"severity\": \"" +
               SeverityName(finding.severity) + "\", \"element\": " + JsonString(finding.element) +
               ", \"message\": " + JsonString(finding.text) + "}";
    }
    return out + (findings.empty() ? "]" : "\n]");
}

}  // namespace

bool IsCheckMode(const std::string& mode) {
    return FindMode(mode) != nullptr;
}

// Findings are added to the caller's list, and the sort covers the whole list, including entries
// that were there before. An unknown mode is not refused, so callers that want an error must ask
// IsCheckMode first.
CheckOutcome CheckConfigFile(const std::string& path, const std::string& mode,
                             const kv_wchar* password, std::vector<CheckFinding>& findings) {
    const ModeRow* row = FindMode(mode);
    if (row == nullptr)
        row = &kImportWays[0];
    TiXmlDocument doc;
    kv::ConfigLoad load = kv::LoadConfigText(path, doc);
    if (load != kv::ConfigLoad::kLoaded) {
        FileCause cause = LoadFailureCause(path, load, doc);
        // The only finding for a file that does not load; there is no document to walk, so this
        // returns at once.
        findings.push_back({cause.line, Severity::kError, FindingKind::kNotLoaded, std::string(),
                            cause.text + "; the import does not load it", cause.column});
        return CheckOutcome::kNotLoaded;
    }
    Checker checker(*row, password, findings);
    checker.Check(doc);
    // The walk adds children before parents and whole-file findings last, so the order must be
    // restored by line. A stable sort keeps findings on the same line in the order they were made.
    std::stable_sort(findings.begin(), findings.end(),
                     [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
    // kWarnings stands for any finding at all, errors and notes included; how serious they are
    // must be read from the findings.
    return findings.empty() ? CheckOutcome::kClean : CheckOutcome::kWarnings;
}

// Reports only a missing section and, when undecoded is set, protected texts that would be stored
// as they stand. A file that does not load adds nothing here, unlike in CheckConfigFile.
void GuardConfigFile(const std::string& path, const std::string& mode, const kv_wchar* password,
                     bool undecoded, std::vector<CheckFinding>& findings) {
    const ModeRow* row = FindMode(mode);
    if (row == nullptr)
        row = &kImportWays[0];
    // A file whose bytes show the section and can hold no protected text has nothing to
    // report if it loads, and none if it does not.
    const FileGlance glance = GlanceAtConfigFile(path, undecoded);
    // A glance that could not read the file decides nothing, and the full parse follows. The hint
    // about protected texts counts only when undecoded was asked for.
    if (glance.read && glance.opens_with_section && !(undecoded && glance.may_hold_protected))
        return;
    const Scope scope = undecoded ? Scope::kSectionAndUndecoded : Scope::kSection;
    // Rows are counted only for a file that has something to report: parsed again, counting,
    // and walked again for the findings with their lines.
    std::vector<CheckFinding> found;
    for (kv::NodePlaces places : {kv::NodePlaces::kOnlyForErrors, kv::NodePlaces::kCounted}) {
        // The second pass makes the findings again with their lines, so those of the first pass
        // must go or they would appear twice.
        found.clear();
        TiXmlDocument doc;
        if (kv::LoadConfigText(path, doc, nullptr, places) != kv::ConfigLoad::kLoaded)
            return;
        Checker checker(*row, password, found, scope);
        checker.Check(doc);
        if (found.empty())
            return;
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const CheckFinding& a, const CheckFinding& b) { return a.line < b.line; });
    // Only the new findings are sorted; they go behind the caller's own, whose order is kept.
    findings.insert(findings.end(), found.begin(), found.end());
}

const char* SeverityName(Severity severity) {
    switch (severity) {
        case Severity::kError:
            return "error";
        case Severity::kWarning:
            return "warning";
        case Severity::kNote:
            return "note";
    }
    // Reached only by a value outside the enumeration.
    return "error";
}

int RunCheck(Tool& tool, const CommandArgs& args) {
    // Both options are checked before the input is opened, so a usage error leaves it untouched.
    const std::string* mode = args.Option("--mode");
    if (mode != nullptr && !IsCheckMode(*mode))
        return UsageError(tool, nullptr,
                          "--mode is plain, gateway, gateway-ip or installer, not " + *mode);
    const std::string* format = args.Option("--format");
    if (format != nullptr && *format != "text" && *format != "json")
        return UsageError(tool, nullptr, "--format is text or json, not " + *format);
    InputFile input;
    if (int status = tool.OpenInput(args.positional[0], input))
        return status;
    // Messages use the input's name while the check reads from its path. This is a reference when
    // Name returns one, so input has to stay in scope until the output is done.
    const std::string& file = input.Name();
    std::vector<CheckFinding> findings;
    CheckOutcome outcome =
        CheckConfigFile(input.Path(), mode != nullptr ? *mode : "plain", tool.Password(), findings);
    const bool json = format != nullptr && *format == "json";
    // The array is printed in one go; the loop below then only works out whether the check fails.
    if (json)
        tool.PrintLine(FindingsJson(file, findings));
    bool failing = false;
    for (const CheckFinding& finding : findings) {
        // Errors always fail the check, warnings only with --strict, and notes never do.
        failing = failing || finding.severity == Severity::kError ||
                  (finding.severity == Severity::kWarning && args.Flag("--strict"));
        if (json)
            continue;
        std::string where = file;
        if (finding.line > 0)
            where += ":" + std::to_string(finding.line);
        if (finding.line > 0 && finding.column > 0)
            where += ":" + std::to_string(finding.column);
        tool.PrintLine(where + ": " + SeverityName(finding.severity) + ": " + finding.text);
    }
    // Tested before failing, because a file that does not load also has an error finding and would
    // otherwise return the status for invalid values.
    if (outcome == CheckOutcome::kNotLoaded)
        return kExitNotLoaded;
    return failing ? kExitInvalidValue : kExitOk;
}

}  // namespace kvtool
