/*
 * Builds a description of the configuration file's elements from the tables that drive the
 * library's import and export, so that the text follows the tables. Build collects the elements
 * with their export facts and attributes, DescribeImport adds what each import way does with an
 * element, and ReferenceElements sorts the list parent before child, completes the groups and
 * keeps the result for the life of the process. FindElements and NearestElements search that
 * stored list. Element paths use slashes and start below the root, as in
 * "endpoint_control/nac/files"; the root's own path is its name.
 */
#include "reference_model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "import_ways.h"
#include "op_words.h"
#include "schema/components.h"
#include "schema/element_dispatch.h"
#include "schema/import_tables.h"
#include "schema/registry_keys.h"
#include "schema/section_tables.h"
#include "schema/subtrees.h"
#include "utf.h"

namespace kvtool {

namespace {

using kv::Action;
using kv::DispatchRow;
using kv::ExportKind;
using kv::ExportRow;

// A null text gives an empty string, so optional table columns can be passed without a test.
std::string U8(const char16_t* text) {
    return text != nullptr ? EncodeUtf8(text) : std::string();
}

std::string Number(uint64_t number) {
    return std::to_string(number);
}

std::string Hex(uint32_t number) {
    // Pads to three digits: 4 gives "0x004", while a larger number such as 0x1000 keeps its four
    // digits. The longest result, ten characters and the terminator, fits the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "0x%03X", static_cast<unsigned>(number));
    return text;
}

// "1 or 24"
std::string Components(const uint32_t (&ids)[2]) {
    // An id of 0 marks an unused place and is left out, so {10, 0} gives "10" and two zeros give
    // an empty text.
    std::string text;
    for (uint32_t id : ids)
        if (id != 0)
            text += (text.empty() ? "" : " or ") + Number(id);
    return text;
}

// The key's path in UTF-8, converted once because many of the sentences below end with it.
const std::string kEsnac = U8(kv::kEndpointControlKey);

// Joins type, value name and key into the phrase most import sentences begin with, as in
// "REG_DWORD enabled of" and the key.
std::string EsnacValue(const std::string& type, const char16_t* value) {
    return type + " " + U8(value) + " of " + kEsnac;
}

// ---- the shapes the tables do not state: list members and attributes ----

struct Member {
    // The full path of the parent below the root; Build joins it to name with a slash.
    const char* parent;
    const char* name;
};

// The members of the rule groups, which the rule import recognises by its paths.
constexpr Member kRuleMembers[] = {
    {"endpoint_control/nac/files", "path"},
    {"endpoint_control/nac/registry", "path"},
};

// One attribute of one element. An element with several attributes has several rows, and their
// order here is the order in which they are listed.
struct AttributeRow {
    const char* element;  // path
    const char* name;
    bool required;
    const char* meaning;
};

// Written by hand, since the tables hold no attributes. Build looks each path up after the tree is
// complete and passes over a row whose path is not in it, so a misspelt path drops its attribute
// without an error.
constexpr AttributeRow kAttributes[] = {
    {"tallowin_configuration", "policy", false,
     "the policy's name: REG_SZ policy_name of KV_ESNAC, in gateway and installer imports "
     "(which delete it first when the file has none; gateway-ip imports leave it)"},
    {"tallowin_configuration", "generatedby", false,
     "four characters and the generator's version A.B.C.D: 6.2.2 and later set the newer-file "
     "flag of gateway and installer imports, which turns the on-net lists off"},
    {"endpoint_control/nac/processes/process", "id", false,
     "the rule's identifier (REG_SZ id); a rule without one is not exported again"},
    {"endpoint_control/nac/processes/process", "name", false, "the display name (REG_SZ name)"},
    {"endpoint_control/nac/processes/process", "rule", false,
     "absent (letter case ignored) or present, the default"},
    {"endpoint_control/nac/processes/process/signature", "name", true,
     "the process image; a signature without one is ignored"},
    {"endpoint_control/nac/files/path", "id", true, "the rule's identifier"},
    {"endpoint_control/nac/registry/path", "id", true, "the rule's identifier"},
};

// The element column is empty because these rows are not looked up by path: Build gives them to
// the value element of each registry subtree.
constexpr AttributeRow kValueAttributes[] = {
    {"", "key", true, "the key below the tree's top, backslashes between levels; empty: the top"},
    {"", "name", true, "the value's name; an empty name is ignored"},
    {"", "type", true, "1 REG_SZ, 3 REG_BINARY, 4 REG_DWORD, 7 REG_MULTI_SZ"},
    {"", "data", true,
     "the data: text (a protected text when enc is 1), a decimal number, or hexadecimal bytes"},
    {"", "enc", false, "1: data is a protected text (EncX)"},
};

// ---- building the tree ----

// References that Add returns are good until the next Add.
class Builder {
public:
    // In order of first Add, which later decides the order of siblings.
    std::vector<ElementFacts> elements;

    // Returns the known element or makes it, so the passes of Build can name the same path again
    // without creating a duplicate. Missing ancestors are added first:
    // "endpoint_control/nac/files" gets the name "files" and the parent "endpoint_control/nac",
    // which is created before it.
    ElementFacts& Add(const std::string& path) {
        for (ElementFacts& known : elements)
            if (known.path == path)
                return known;
        ElementFacts facts;
        facts.path = path;
        size_t slash = path.rfind('/');
        // A path without a slash is a section or the root itself. A section gets the root as its
        // parent; the root gets an empty parent, by which ReferenceElements recognises the top of
        // the tree.
        facts.name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The section lies under the root; the paths are below it.
        facts.parent = slash != std::string::npos         ? path.substr(0, slash)
                       : path == "tallowin_configuration" ? std::string()
                                                          : "tallowin_configuration";
        // Recursion may reallocate the vector, but facts is a local object and is pushed only
        // afterwards, so it is not affected.
        if (slash != std::string::npos && facts.parent != "tallowin_configuration")
            Add(facts.parent);
        elements.push_back(facts);
        return elements.back();
    }
    // Unlike Add it creates nothing and returns null for an unknown path. The pointer goes stale
    // with the next Add.
    ElementFacts* Find(const std::string& path) {
        for (ElementFacts& known : elements)
            if (known.path == path)
                return &known;
        return nullptr;
    }
};

std::string SectionPath(const char* name) {
    return std::string("endpoint_control/") + name;
}

// The element path of the import: a backslash before each name from the root down.
std::u16string ImportPath(const std::string& path) {
    // "endpoint_control/enabled" becomes "\tallowin_configuration\endpoint_control\enabled", the
    // form FindDispatchRow is asked with. The root's path is not repeated below itself.
    std::string text = "\\tallowin_configuration";
    if (path != "tallowin_configuration") {
        text += "\\";
        for (char c : path)
            text += c == '/' ? '\\' : c;
    }
    // Dereferenced without a test: the paths are built from ASCII literals and from table names
    // that U8 encoded, so they decode again.
    return *DecodeUtf8(text);
}

// ---- what the import does ----

struct ImportText {
    // Lines and notes gather across calls when several dispatch rows take one element, while
    // summary and type keep what the last row assigned. Empty lines are also the sign that no
    // description has been found yet.
    std::vector<std::string> lines;
    std::vector<std::string> notes;
    std::string summary;
    TextType type = TextType::kText;
    std::vector<std::string> words;
};

std::string YesNoRule(bool inverted) {
    return inverted ? "0 when the text is 1, else 1" : "1 when the text is 1, else 0";
}

const char* const kPendingNote = "written into KV_ESNAC when the endpoint_control element ends";

// Describes an element whose text goes into one value of KV_ESNAC. The tag's data kind selects
// both the sentence and the type of text the element accepts; for plain text the default type
// kText stands.
void DescribeTag(const kv::TagRow& tag, ImportText& out) {
    switch (tag.data) {
        case kv::Data::YesNo:
        case kv::Data::InvertedYesNo: {
            // The two yes/no kinds differ only in which number a text of 1 becomes: inverted, it
            // is stored as 0, and any other text as 1.
            bool inverted = tag.data == kv::Data::InvertedYesNo;
            out.lines.push_back(EsnacValue("REG_DWORD", tag.valueName) + ": " +
                                YesNoRule(inverted));
            out.summary = std::string(inverted ? "yes/no, inverted" : "yes/no") + " -> REG_DWORD " +
                          U8(tag.valueName);
            out.type = TextType::kYesNo;
            break;
        }
        case kv::Data::Text:
            out.lines.push_back(EsnacValue("REG_SZ", tag.valueName) +
                                ": the text; an empty text deletes the value");
            out.summary = "text -> REG_SZ " + U8(tag.valueName);
            break;
        case kv::Data::CertAction: {
            std::string list;
            // The position of a word in kCertActions is the number stored for it, so words and
            // numbers are listed from the same loop and cannot drift apart.
            for (size_t i = 0; i < sizeof(kv::kCertActions) / sizeof(kv::kCertActions[0]); ++i) {
                out.words.push_back(U8(kv::kCertActions[i]));
                list += (list.empty() ? "" : ", ") + out.words.back() + " " + Number(i);
            }
            out.lines.push_back(EsnacValue("REG_DWORD", tag.valueName) + ": " + list +
                                " (letter case ignored); any other text 0");
            out.summary = "word -> REG_DWORD " + U8(tag.valueName);
            out.type = TextType::kWords;
            break;
        }
        case kv::Data::Number:
            out.lines.push_back(EsnacValue("REG_DWORD", tag.valueName) +
                                ": the text read as a signed decimal number (its leading digits, "
                                "0 when there are none), a negative one as its 32-bit pattern");
            out.summary = "number -> REG_DWORD " + U8(tag.valueName);
            out.type = TextType::kNumber;
            break;
    }
    // Applies to each tag kind, because the values are gathered first and written when the section
    // ends.
    out.notes.push_back(kPendingNote);
    // The temporary std::u16string makes this a comparison of texts; two bare char16_t pointers
    // would be compared by address.
    for (const char16_t* optional : kv::kOptionalValues)
        if (std::u16string(optional) == tag.valueName)
            out.notes.push_back("removed from KV_ESNAC when the section does not set it");
}

// Searches by the element's own name, not its path. Null means that no tab belongs to it, which
// the callers test for.
const kv::VisibilityRow* TabOf(const std::string& element) {
    for (const kv::VisibilityRow& row : kv::kVisibilityTable)
        if (U8(row.element) == element)
            return &row;
    return nullptr;
}

const kv::CloudRow* CloudOf(const std::string& element) {
    for (const kv::CloudRow& row : kv::kCloudTable)
        if (U8(row.element) == element)
            return &row;
    return nullptr;
}

// Names the components that the import looks for; the export has its own column, used in
// AddExportRows.
std::string TabNote(const kv::VisibilityRow& tab) {
    return "the tab is hidden anyway where none of components " + Components(tab.importComponents) +
           " is installed; when every tab would be hidden, all are shown";
}

// Turns one dispatch row into text for one element. Several elements may share an action, so the
// grouped cases look at the element's name or place to tell the group, its entries and their
// members apart. It may run more than once for an element when import ways lead to different rows.
void DescribeRow(const DispatchRow& row, const ElementFacts& node, ImportText& out) {
    const std::string& name = node.name;
    switch (row.action) {
        case Action::Enabled:
            out.lines.push_back(EsnacValue("REG_DWORD", u"enabled") + ": " + YesNoRule(false));
            out.summary = "yes/no -> REG_DWORD enabled";
            out.type = TextType::kYesNo;
            out.notes.push_back("applied only where component " +
                                Number(kv::kEndpointControlComponent) + " is installed");
            out.notes.push_back(
                "a text other than 1 or 0 imports as 0, is logged, and the import reports last "
                "error 87 (kvconfig exit status 3)");
            out.notes.push_back(kPendingNote);
            break;
        case Action::SocketTimeouts:
            out.lines.push_back("REG_DWORD " + U8(kv::kSocketTimeouts.probeValue) + " and " +
                                U8(kv::kSocketTimeouts.keepAliveValue) + " of " + kEsnac +
                                ": the two numbers of PROBE:KEEP-ALIVE, in seconds; a missing "
                                "number imports as " +
                                Number(kv::kSocketTimeouts.importProbe) + " (probe) or " +
                                Number(kv::kSocketTimeouts.importKeepAlive) + " (keep-alive)");
            out.summary = "PROBE:KEEP-ALIVE -> REG_DWORD " + U8(kv::kSocketTimeouts.probeValue) +
                          ", " + U8(kv::kSocketTimeouts.keepAliveValue);
            out.type = TextType::kTimeouts;
            out.notes.push_back(kPendingNote);
            break;
        case Action::TagTable:
        case Action::Vdom:
            // The tag may be missing; the element then gets no sentence from here, apart from the
            // extra line for Vdom.
            if (const kv::TagRow* tag = kv::FindTagRow(kv::RowTag(row)))
                DescribeTag(*tag, out);
            if (row.action == Action::Vdom)
                out.lines.push_back(
                    "also the virtual domain of the gateway and management-server entries that "
                    "follow (default \"default\"), for the rest of the process's imports");
            break;
        case Action::Edr: {
            out.lines.push_back("REG_DWORD enabled of " + U8(kv::kEdrKey) +
                                ", written at once: " + YesNoRule(false));
            out.summary = "yes/no -> REG_DWORD enabled of KV_EDR";
            out.type = TextType::kYesNo;
            out.notes.push_back("applied only where component " + Number(kv::kEdrComponent) +
                                " is installed (the key is made anyway)");
            // The same element serves two purposes: it switches EDR and also shows or hides the
            // EDR tab. The second part is mentioned only if the visibility table has a row for it.
            if (const kv::VisibilityRow* tab = TabOf(name))
                out.notes.push_back("a text other than 1 hides the EDR tab (REG_DWORD " +
                                    U8(tab->value) + " = 1) in gateway and installer imports; " +
                                    TabNote(*tab));
            break;
        }
        case Action::GatewayList:
            out.lines.push_back(
                "the entries of the text (separated by ;) as the protected REG_SZ values RPLR0, "
                "RPLR1, ... of " +
                kEsnac +
                ", replacing those stored; a protected text is decoded "
                "with the password first");
            out.summary = "list text -> REG_SZ RPLR0, RPLR1, ... (protected)";
            out.notes.push_back(
                "left alone when KV_ESNAC holds plr_sn (the client is registered to a gateway)");
            break;
        case Action::Subnets:
        case Action::Macs: {
            bool subnets = row.action == Action::Subnets;
            // Group and member lead to the same action, so the name decides: the list member
            // describes one address, any other element is the group that writes the gathered list
            // at its end.
            if (node.name == U8(kv::kListMember)) {
                out.lines.push_back(std::string("one ") + (subnets ? "subnet" : "MAC address") +
                                    " of the list, gathered until the group ends; empty ones are "
                                    "dropped");
                out.summary = subnets ? "one on-net subnet" : "one on-net MAC address";
            } else {
                out.type = TextType::kNone;
                out.lines.push_back(
                    subnets
                        ? "at its end: its address members as REG_SZ SUBNET0, SUBNET1, ... of " +
                              kEsnac + ", replacing those stored"
                        : "at its end: its address members in lower case, joined by ;, as "
                          "the one REG_SZ onnet_mac_addresses of " +
                              kEsnac);
                out.summary = subnets ? "the on-net subnets -> REG_SZ SUBNET0, SUBNET1, ..."
                                      : "the on-net MAC addresses -> REG_SZ onnet_mac_addresses";
            }
            break;
        }
        case Action::Servers: {
            // At most one of the two pointers matters: a name equal to a group's selects the
            // group, even if an entry matched as well. Elements that match neither are taken as
            // members of an entry and are told apart by name below.
            const kv::ServerGroupRow* group = nullptr;
            const kv::ServerGroupRow* entry = nullptr;
            for (const kv::ServerGroupRow& row : kv::kServerGroups) {
                if (node.name == U8(row.group))
                    group = &row;
                // The entry's parent is compared too, so an element with an entry's name counts
                // only inside the group that the same row describes.
                if (node.name == U8(row.entry) && node.parent == SectionPath(U8(row.group).c_str()))
                    entry = &row;
            }
            if (group != nullptr) {
                const std::string list = group->managementServers ? "mgs_list" : "plr_list";
                out.type = TextType::kNone;
                out.lines.push_back(
                    "at its end: one entry SERIAL:NAME:PASSWORD:ADDRESS:PORT:VDOM per address of "
                    "its entries, joined by ;, as the protected REG_SZ " +
                    list + " of " + kEsnac +
                    (group->managementServers ? "" : " (RDPLR0, RDPLR1, ... are removed)"));
                out.summary =
                    std::string(group->managementServers ? "management servers" : "gateways") +
                    " -> REG_SZ " + list + " (protected)";
                out.notes.push_back(
                    "writes nothing in a gateway import (op plr_import); outside gateway-ip "
                    "imports it also removes plrip_crc");
            } else if (entry != nullptr) {
                out.type = TextType::kNone;
                out.lines.push_back("one server entry; its end adds one entry per address");
                // Without a text of its own, the entry works through its members; the defaults
                // named below apply to those it lacks.
                out.summary = "one server entry";
            } else if (name == U8(kv::kEntrySerial)) {
                out.lines.push_back(
                    "the entry's serial number; without one, plr_snN (N counts "
                    "from 0 for the life of the process)");
                out.summary = "the entry's serial number";
            } else if (name == U8(kv::kEntryName)) {
                out.lines.push_back("the entry's name; default plr_name");
                out.summary = "the entry's name";
            } else if (name == U8(kv::kEntryPassword)) {
                out.lines.push_back(
                    "the entry's registration password, a protected text decoded "
                    "with the password; default _");
                out.summary = "the entry's registration password (protected text)";
            } else if (name == U8(kv::kEntryAddresses)) {
                out.lines.push_back(
                    "the entry's addresses separated by ;, an address without : "
                    "taking :8013; a text that begins with : is ignored");
                out.summary = "the entry's addresses";
            }
            break;
        }
        case Action::Display: {
            out.type = TextType::kYesNo;
            if (const kv::VisibilityRow* tab = TabOf(name)) {
                out.lines.push_back("a text other than 1 hides the tab: bit " + Hex(tab->bit) +
                                    " of the visibility mask, written as REG_DWORD " +
                                    U8(tab->value) + " = 1 of " + kEsnac +
                                    " when a list of values is applied");
                out.summary = "yes/no -> REG_DWORD " + U8(tab->value) + " (inverted)";
                out.notes.push_back(TabNote(*tab));
                out.notes.push_back(
                    "in gateway-ip imports the mask is gathered but no tab value is written");
            }
            break;
        }
        case Action::Cloud: {
            const std::string key = U8(kv::kCloudClientKey);
            // An element with a row in the cloud table stands for one value; one without is the
            // enclosing registration, which has no text of its own.
            if (const kv::CloudRow* cloud = CloudOf(name)) {
                // The secret flag selects the wording: such a text is decoded with the password on
                // the way in and stored protected, the others are stored as they are.
                out.lines.push_back("REG_SZ " + U8(cloud->valueName) + " of " + key +
                                    ", written at once: " +
                                    (cloud->secret ? "a protected text decoded with the password, "
                                                     "stored in protected form"
                                                   : "the text"));
                out.summary = std::string(cloud->secret ? "protected text" : "text") +
                              " -> REG_SZ " + U8(cloud->valueName) + " of cloud_client";
            } else {
                out.type = TextType::kNone;
                out.lines.push_back("the cloud registration, written into " + key);
                out.summary = "the cloud registration -> " + key;
            }
            out.notes.push_back(
                "after each element of skyhold, REG_DWORD cloud_mgs = 1 of KV_ESNAC when "
                "cloud_client holds both server and invitation_code");
            break;
        }
        case Action::Rules: {
            // The kind of rule comes from the path, because "path" elements occur under both files
            // and registry. "endpoint_control/nac/files/path" gives File, and a path with neither
            // part, such as that of a signature, gives Process. The result is also the last part
            // of the registry key.
            const std::string kind = node.path.find("/files") != std::string::npos      ? "File"
                                     : node.path.find("/registry") != std::string::npos ? "Reg"
                                                                                        : "Process";
            const std::string key = U8(kv::kSignatureKey) + "\\" + kind;
            if (name == "signature") {
                out.lines.push_back(
                    "one signature of the process rule: REG_SZ 1, 2, ... of its "
                    "subkey, NAME*TEXT (TEXT: the image's SHA-256 digest, 64 "
                    "hexadecimal digits, or empty)");
                out.summary = "one signature: image name and digest";
            } else if (name == "process") {
                out.type = TextType::kNone;
                out.lines.push_back("one process rule: the subkey N of " + key +
                                    " (N counts from 0) with REG_SZ id, name and rule and its "
                                    "signatures");
                out.summary = "one process rule -> " + key + "\\N";
            } else if (name == "path") {
                // File and registry rules differ in the separator between text and identifier. A
                // rule with text T and id 7 is stored as T*7 for a file, and as T, five
                // backslashes and 7 for the registry.
                out.lines.push_back("one rule: REG_SZ 1, 2, ... of " + key + ", TEXT" +
                                    (kind == "File" ? "*ID" : "\\\\\\\\\\ID (five backslashes)") +
                                    "; a path without text or id is ignored");
                out.summary = std::string("one ") + (kind == "File" ? "file" : "registry") +
                              " rule -> " + key;
            } else {
                out.type = TextType::kNone;
                out.lines.push_back("the " +
                                    std::string(kind == "File"  ? "file"
                                                : kind == "Reg" ? "registry"
                                                                : "process") +
                                    " rules: " + key +
                                    " is deleted before the first rule of the "
                                    "kind (once in the life of the process) and the rules written "
                                    "one by one");
                out.summary = "rules -> " + key;
            }
            break;
        }
        case Action::Dem:
            out.lines.push_back(
                "the DEM switch of the utility library (REG_DWORD enabled of "
                "software\\Quillmar\\Tallowin\\KV_DEM), written at once: " +
                YesNoRule(false));
            out.summary = "yes/no -> the DEM switch";
            out.type = TextType::kYesNo;
            break;
    }
}

std::string WayList(const std::vector<std::string>& ways) {
    // Compares just the number of names, so the caller must pass no name twice. The sentence
    // spells out the four ways, so a change to kImportWays needs a change here too.
    if (ways.size() == sizeof(kImportWays) / sizeof(kImportWays[0]))
        return "all four (plain, gateway, gateway-ip, installer)";
    std::string text;
    for (const std::string& way : ways)
        text += (text.empty() ? "" : ", ") + way;
    return text.empty() ? "none" : text;
}

// Fills the import half of an element. The root, the section and the registry subtrees are
// described by fixed sentences, and whatever is left is looked up in the dispatch table. It
// overwrites notes, so ReferenceElements saves the export's notes before the call.
void DescribeImport(ElementFacts& node) {
    ImportText out;
    if (node.path == "tallowin_configuration") {
        out.type = TextType::kNone;
        out.lines.push_back(
            "the root: its sections are walked; only endpoint_control is applied, "
            "the other modules' sections are passed over");
        out.summary = "the root element";
        node.ways = WayList({"plain", "gateway", "gateway-ip", "installer"});
    } else if (node.path == "endpoint_control") {
        out.type = TextType::kNone;
        out.lines.push_back("its end writes the settings gathered from its elements into " +
                            kEsnac +
                            " (in gateway and installer imports with the nine tab values)");
        out.summary = "the endpoint-control section";
        node.ways = WayList({"plain", "gateway", "gateway-ip", "installer"});
    }
    for (const kv::SubtreeRow& tree : kv::kSubtrees) {
        // The subtree table separates levels with backslashes; they are turned into slashes to
        // match the tree's paths.
        std::string path = U8(tree.elementPath);
        std::replace(path.begin(), path.end(), '\\', '/');
        if (node.path == path) {
            out.type = TextType::kValues;
            out.lines.push_back("after the walk, the key tree " + U8(tree.keyPath) +
                                " is made to hold exactly its value elements");
            out.summary = "registry subtree " + U8(tree.keyPath);
            // A subtree is handled after the walk and not through the dispatch table, so its ways
            // are stated here instead of being looked up.
            node.ways = WayList({"plain", "gateway", "gateway-ip", "installer"});
        } else if (node.parent == path) {
            out.lines.push_back("one registry value of the tree");
            out.summary = "one registry value";
            out.type = TextType::kNone;
            node.ways = "as its tree";
        }
    }
    // Reached only by elements that none of the special cases described.
    if (out.lines.empty()) {
        const std::u16string path = ImportPath(node.path);
        // The rows that take the element, each with the ways in which it does.
        std::vector<const DispatchRow*> rows;
        // Runs parallel to rows: ways[i] names the imports that use rows[i]. If plain and
        // installer find row A and gateway finds row B, rows is {A, B} and ways is {{plain,
        // installer}, {gateway}}.
        std::vector<std::vector<std::string>> ways;
        bool newerDiffers = false;
        for (const ImportWay& way : kImportWays) {
            const DispatchRow* row = kv::FindDispatchRow(path, &way.modes);
            // Only ways that read the root's attributes can learn that a file is newer. For those
            // the lookup is repeated with the flag set, and a different row, or none, means that
            // the element is treated differently in such files.
            if (way.readsRoot) {
                kv::ImportModes newer = way.modes;
                newer.newerFile = true;
                newerDiffers |= kv::FindDispatchRow(path, &newer) != row;
            }
            if (row == nullptr)
                continue;
            // Rows are compared by address, which works because FindDispatchRow's results are kept
            // as pointers to table rows and not as copies.
            auto at = std::find(rows.begin(), rows.end(), row);
            if (at == rows.end()) {
                rows.push_back(row);
                ways.push_back({});
                // push_back may have moved the vector's storage, so the iterator is taken again
                // before its distance serves as an index.
                at = rows.end() - 1;
            }
            ways[static_cast<size_t>(at - rows.begin())].push_back(way.name);
        }
        std::vector<std::string> all;
        for (size_t i = 0; i < rows.size(); ++i) {
            DescribeRow(*rows[i], node, out);
            // A way finds one row at most, so no name enters this list twice, as WayList requires.
            // The names follow the rows: in the example above "plain, installer, gateway".
            all.insert(all.end(), ways[i].begin(), ways[i].end());
        }
        node.ways = WayList(all);
        if (newerDiffers)
            out.notes.push_back(
                "not in gateway and installer imports of a file whose generatedby is 6.2.2 or "
                "later");
        // No way takes the element. The exact summary "not imported" matters: ReferenceElements
        // compares against it when it completes the groups.
        if (rows.empty()) {
            out.lines.push_back("none: the import does not read it");
            out.summary = "not imported";
        }
    }
    node.imports = out.lines;
    node.notes = out.notes;
    node.summary = out.summary;
    node.type = out.type;
    node.words = out.words;
}

// ---- what the export writes ----

void DescribeExportRow(const ExportRow& row, ElementFacts& node) {
    const std::string value = U8(row.value);
    switch (row.kind) {
        case ExportKind::Comment:
            break;
        case ExportKind::Number:
            node.exports.push_back("REG_DWORD " + value + " of KV_ESNAC, as read");
            // The row's fallback is the number written in place of a missing value.
            node.fallback = Number(row.fallback);
            break;
        case ExportKind::NumberIfRead:
            node.exports.push_back("REG_DWORD " + value + " of KV_ESNAC, as read");
            node.fallback = "left out";
            break;
        case ExportKind::IsOneIfRead:
            node.exports.push_back("1 when REG_DWORD " + value + " of KV_ESNAC is 1, else 0");
            node.fallback = "left out";
            break;
        case ExportKind::OnUnlessDisabled:
            // The sense is turned round: the registry value says disabled while the element says
            // on, so a stored 0 exports as 1, and so does a missing value.
            node.exports.push_back("0 when REG_DWORD " + value + " of KV_ESNAC is not 0, else 1");
            node.fallback = "1";
            break;
        case ExportKind::TextIfRead:
            node.exports.push_back("REG_SZ " + value + " of KV_ESNAC, as read");
            node.fallback = "left out";
            break;
        case ExportKind::SecretIfRead:
            node.exports.push_back("REG_SZ " + value +
                                   " of KV_ESNAC as a protected text (keyed by the password), "
                                   "in a CDATA section");
            node.fallback = "left out";
            break;
        case ExportKind::CertAction: {
            std::string list;
            for (size_t i = 0; i < sizeof(kv::kCertActions) / sizeof(kv::kCertActions[0]); ++i)
                list += (list.empty() ? "" : ", ") + Number(i) + " " + U8(kv::kCertActions[i]);
            node.exports.push_back("REG_DWORD " + value + " of KV_ESNAC as its word: " + list +
                                   ", any other number " + U8(kv::kCertActions[0]));
            // Here the row's fallback is a position in kCertActions, so it is shown as the word at
            // that place.
            node.fallback = U8(kv::kCertActions[row.fallback]);
            break;
        }
        case ExportKind::Timeouts:
            node.exports.push_back("REG_DWORD " + value + " and " +
                                   U8(kv::kSocketTimeouts.keepAliveValue) +
                                   " of KV_ESNAC as PROBE:KEEP-ALIVE, after the comment \"" +
                                   U8(kv::kTimeoutsComment) + "\"");
            node.fallback =
                Number(row.fallback) + ":" + Number(kv::kSocketTimeouts.exportKeepAlive);
            break;
        case ExportKind::Constant:
            // For a constant the fallback column holds the number itself, so no separate fallback
            // is set.
            node.exports.push_back("always " + Number(row.fallback) +
                                   "; no registry value is read");
            break;
        case ExportKind::DemSwitch:
            node.exports.push_back("the DEM switch of the utility library");
            break;
        case ExportKind::Skyhold:
        case ExportKind::Ui:
        case ExportKind::Alerts:
        case ExportKind::NotificationServer:
            // Only the group itself is described here; AddExportRows adds the members.
            node.exports.push_back("always, with its members");
            break;
        case ExportKind::OnnetAddresses:
            node.exports.push_back(
                "always: one address per REG_SZ SUBNET0, SUBNET1, ... of "
                "KV_ESNAC up to the first missing one");
            node.fallback = "one empty address when SUBNET0 is missing";
            break;
        case ExportKind::OnnetMacAddresses:
            node.exports.push_back(
                "always: one address per non-empty piece (split at ;) of "
                "REG_SZ onnet_mac_addresses of KV_ESNAC");
            node.fallback = "one empty address when the value is missing";
            break;
    }
    if (row.kind != ExportKind::Comment)
        node.notes.push_back("exported only when KV_ESNAC exists");
}

// Taking the array by reference carries its length along, so tables of different sizes can be
// passed, including the nested ones for alerts and the notification server, which are added by
// recursion with their group's path as parent.
template <size_t N>
void AddExportRows(Builder& tree, const std::string& parent, const ExportRow (&rows)[N]) {
    for (const ExportRow& row : rows) {
        if (row.kind == ExportKind::Comment)
            continue;
        ElementFacts& node = tree.Add(parent + "/" + U8(row.element));
        DescribeExportRow(row, node);
        // Copied because the calls of Add below may move the vector, after which node must not be
        // used.
        const std::string path = node.path;
        if (row.kind == ExportKind::Skyhold) {
            for (const kv::CloudRow& cloud : kv::kCloudTable) {
                // Members that the export does not write are added as well, without an export
                // sentence, so that the import's description has an element to attach to.
                ElementFacts& member = tree.Add(path + "/" + U8(cloud.element));
                if (cloud.exported)
                    member.exports.push_back(
                        "REG_SZ " + U8(cloud.valueName) + " of " + U8(kv::kCloudClientKey) +
                        (cloud.secret ? ", as a protected text (keyed by the password)" : ""));
                if (cloud.exported)
                    member.fallback = "left out";
            }
        } else if (row.kind == ExportKind::Ui) {
            for (const kv::VisibilityRow& tab : kv::kVisibilityTable) {
                // A first component of 0 marks a tab that the export does not write, so it gets no
                // element from this table.
                if (tab.exportComponents[0] == 0)
                    continue;
                ElementFacts& member = tree.Add(path + "/" + U8(tab.element));
                member.exports.push_back("1 when component " + Components(tab.exportComponents) +
                                         " is installed and REG_DWORD " + U8(tab.value) +
                                         " of KV_ESNAC is 0, else 0");
                member.fallback = "1 (a missing value counts as shown)";
            }
        } else if (row.kind == ExportKind::OnnetAddresses ||
                   row.kind == ExportKind::OnnetMacAddresses) {
            ElementFacts& member = tree.Add(path + "/address");
            member.exports.push_back("one per entry of the list, as the group says");
        } else if (row.kind == ExportKind::Alerts) {
            AddExportRows(tree, path, kv::kAlertRows);
        } else if (row.kind == ExportKind::NotificationServer) {
            AddExportRows(tree, path, kv::kNotificationServerRows);
        }
    }
}

// The path of a dispatch pattern below the section: "alerts/notify_server".
std::string PatternPath(const kv::PathPattern& pattern) {
    // Starts from the section, as the patterns are relative to it. A pattern without parts would
    // name the section itself, which is why the loops over a row's patterns skip those.
    std::string path = "endpoint_control";
    for (size_t i = 0; i < kv::PartCount(pattern); ++i)
        path += "/" + U8(pattern.parts[i]);
    return path;
}

// Creates the elements and their export side in a deliberate order, because the order of first Add
// becomes the order of siblings: registry subtrees, then the exported settings, then what the
// import alone reads, and the rules last. Export sentences and attributes that depend on finished
// paths are added at the end.
std::vector<ElementFacts> Build() {
    Builder tree;
    // This reference is used up before the next Add, which could invalidate it.
    ElementFacts& root = tree.Add("tallowin_configuration");
    root.otherAttributes = true;
    root.exports.push_back(
        "the caller's file: the export adds endpoint_control under its root "
        "and keeps the other modules' sections as they are");
    tree.Add("endpoint_control")
        .exports.push_back(
            "always, when component 10 is installed (else the export changes nothing)");
    for (const kv::SubtreeRow& row : kv::kSubtrees) {
        std::string path = U8(row.elementPath);
        std::replace(path.begin(), path.end(), '\\', '/');
        ElementFacts& subtree = tree.Add(path);
        subtree.exports.push_back("only in an installer export (op export-install): the key tree " +
                                  U8(row.keyPath) +
                                  " as value elements, protected values as "
                                  "protected texts");
        subtree.fallback = "empty when the key is missing";
        // From here on subtree may point to moved storage, so its facts are set before this line.
        ElementFacts& value = tree.Add(path + "/value");
        value.exports.push_back("one per registry value of the tree, as the tree says");
        for (const AttributeRow& attribute : kValueAttributes)
            value.attributes.push_back({attribute.name, attribute.required, attribute.meaning});
    }
    // Added ahead of the settings table, so it stands first among the elements that are added to
    // the section directly after the subtrees.
    ElementFacts& enabled = tree.Add(SectionPath("enabled"));
    enabled.exports.push_back("1 when component " + Number(kv::kEndpointControlComponent) +
                              " is enabled, else 0");
    AddExportRows(tree, "endpoint_control", kv::kSettingRows);
    // What only the import reads, in the order of its dispatch table, and the rules last.
    for (const DispatchRow& row : kv::kDispatchTable) {
        if (row.action == Action::Rules)
            continue;
        for (const kv::PathPattern& pattern : row.patterns)
            if (kv::PartCount(pattern) > 0)
                tree.Add(PatternPath(pattern));
    }
    // The dispatch table names the groups; their address members are added here below the row's
    // first pattern, and where the export rows made them already nothing changes.
    for (const DispatchRow& row : kv::kDispatchTable)
        if (row.action == Action::Subnets || row.action == Action::Macs)
            tree.Add(PatternPath(row.patterns[0]) + "/" + U8(kv::kListMember));
    for (const kv::ServerGroupRow& group : kv::kServerGroups) {
        // Gives group, entry and member, for instance "endpoint_control/GROUP/ENTRY/MEMBER".
        // Adding the deepest path is enough, since Add creates the levels above it.
        const std::string entry = SectionPath(U8(group.group).c_str()) + "/" + U8(group.entry);
        for (const char16_t* member : kv::kEntryMembers)
            tree.Add(entry + "/" + U8(member));
    }
    for (const DispatchRow& row : kv::kDispatchTable) {
        if (row.action != Action::Rules)
            continue;
        for (const kv::PathPattern& pattern : row.patterns)
            if (kv::PartCount(pattern) > 0)
                tree.Add(PatternPath(pattern));
    }
    for (const Member& member : kRuleMembers)
        tree.Add(std::string(member.parent) + "/" + member.name);
    for (ElementFacts& node : tree.elements) {
        if (node.path == "endpoint_control/nac")
            node.exports.push_back("always: the rules of " + U8(kv::kSignatureKey) +
                                   "; with none, a template of one empty rule of each kind");
        else if (node.path.rfind("endpoint_control/nac/", 0) == 0)
            node.exports.push_back("one per stored rule, as nac says");
    }
    // Runs after the last Add, so each element that can have attributes exists and the pointer
    // from Find stays valid while it is used.
    for (const AttributeRow& attribute : kAttributes)
        if (ElementFacts* node = tree.Find(attribute.element))
            node->attributes.push_back({attribute.name, attribute.required, attribute.meaning});

    return tree.elements;
}

// Parents before children, siblings in the order they were added.
void AppendSubtree(const std::vector<ElementFacts>& all, const std::string& parent,
                   std::vector<ElementFacts>& out) {
    // Scans the whole list at each level, which is enough for a list built once. The recursion
    // ends because a child's path is longer than its parent's, so no element can be its own
    // descendant.
    for (const ElementFacts& node : all) {
        if (node.parent == parent) {
            out.push_back(node);
            AppendSubtree(all, node.path, out);
        }
    }
}

}  // namespace

// Builds the list on the first call and returns the same object afterwards. Being static and
// const, it keeps its addresses, so the pointers that FindElements gives out stay valid until the
// program ends.
const std::vector<ElementFacts>& ReferenceElements() {
    static const std::vector<ElementFacts> elements = [] {
        std::vector<ElementFacts> built = Build();
        std::vector<ElementFacts> ordered;
        // The root is the one element with an empty parent, so the walk starts there and reaches
        // the rest through the parent links.
        for (const ElementFacts& node : built)
            if (node.parent.empty()) {
                ordered.push_back(node);
                AppendSubtree(built, node.path, ordered);
            }
        for (ElementFacts& node : ordered) {
            // Saved because DescribeImport replaces the notes; afterwards the import's notes come
            // first and the export's follow.
            std::vector<std::string> exportNotes = node.notes;
            DescribeImport(node);
            node.notes.insert(node.notes.end(), exportNotes.begin(), exportNotes.end());
            if (node.exports.empty())
                node.exports.push_back("not exported");
        }
        // A group without a handler of its own: its members are imported one by one.
        for (auto node = ordered.rbegin(); node != ordered.rend(); ++node) {
            bool membersImported = false;
            bool hasMembers = false;
            for (const ElementFacts& child : ordered) {
                if (child.parent != node->path)
                    continue;
                hasMembers = true;
                // Tests the beginning of the summary, not the whole, because an inner group may by
                // now read "not imported (written by the export only)", which must still count as
                // not imported.
                membersImported |= child.summary.rfind("not imported", 0) != 0;
            }
            if (!hasMembers)
                continue;
            // An element with members carries no text of its own, whatever type its row suggested.
            // Registry subtrees keep kValues, since their content is the list of value elements.
            if (node->type != TextType::kValues)
                node->type = TextType::kNone;
            // Only groups without a handler are rewritten. One with its own summary keeps it, and
            // an element without members keeps the plain "not imported".
            if (node->summary == "not imported" && membersImported) {
                node->summary = "a group: its members are imported one by one";
                node->ways = "as its members";
                node->imports = {"nothing of its own; its members as they say"};
            } else if (node->summary == "not imported") {
                node->summary = "not imported (written by the export only)";
            }
        }
        return ordered;
    }();
    return elements;
}

// Tries the name as a full path first and takes it as the end of a path only if that fails. "path"
// thus finds the path elements of both the file and the registry rules, while a full path finds
// its one element. The result is empty when nothing matches.
std::vector<const ElementFacts*> FindElements(const std::string& name) {
    std::vector<const ElementFacts*> found;
    std::string path = name;
    // "endpoint_control/nac/" is read as "endpoint_control/nac"; a name of nothing but slashes
    // becomes empty and finds nothing.
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // The stored paths start below the root, so a leading root is cut off. The root's name alone
    // has no slash behind it and is left as it is, matching the root element.
    const std::string prefix = "tallowin_configuration/";
    if (path.compare(0, prefix.size(), prefix) == 0)
        path = path.substr(prefix.size());
    for (const ElementFacts& node : ReferenceElements())
        if (node.path == path)
            found.push_back(&node);
    // A name, or the end of a path ("nac/files/path"), stands for every element it ends.
    if (found.empty() && !path.empty())
        for (const ElementFacts& node : ReferenceElements())
            if (node.path.size() > path.size() &&
                node.path.compare(node.path.size() - path.size(), path.size(), path) == 0 &&
                node.path[node.path.size() - path.size() - 1] == '/')
                found.push_back(&node);
    return found;
}

std::vector<std::string> NearestElements(const std::string& name) {
    // A name with a slash is measured against whole paths, one without against bare names;
    // otherwise the missing parents would count as edits and hide a near name.
    const bool byPath = name.find('/') != std::string::npos;
    size_t best = std::string::npos;
    std::vector<std::string> nearest;
    for (const ElementFacts& node : ReferenceElements()) {
        const std::string& candidate = byPath ? node.path : node.name;
        size_t distance = EditDistance(name, candidate);
        // A smaller distance discards the earlier candidates, an equal one adds to them. With
        // distances 3, 1, 2, 1 the second and the fourth remain.
        if (distance < best) {
            best = distance;
            nearest.clear();
        }
        // The same name can occur under several parents, so a candidate already listed is not
        // repeated. There is no limit on the distance: some suggestion is returned even for a name
        // that resembles none.
        if (distance == best &&
            std::find(nearest.begin(), nearest.end(), candidate) == nearest.end())
            nearest.push_back(candidate);
    }
    return nearest;
}

}  // namespace kvtool
