// kvconfig explain: the reference of the configuration file (reference_model.h) as text, JSON,
// the Markdown of docs/CONFIGURATION.md or the XML schema of the file.
#include <cstdio>
#include <string>
#include <vector>

#include "command.h"
#include "exit_status.h"
#include "import_ways.h"
#include "reference_model.h"

namespace kvtool {

namespace {

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + JsonText(items[i]);
    return out + "]";
}

const char* TypeName(TextType type) {
    switch (type) {
        case TextType::kNone:
            return "elements";
        case TextType::kText:
            return "text";
        case TextType::kYesNo:
            return "1 or 0";
        case TextType::kNumber:
            return "number";
        case TextType::kTimeouts:
            return "N:N";
        case TextType::kWords:
            return "word";
        case TextType::kValues:
            return "value elements";
    }
    return "text";
}

bool HasChildren(const ElementFacts& node);

std::string TypeText(const ElementFacts& node) {
    std::string text = TypeName(node.type);
    if (node.type == TextType::kNone && !HasChildren(node))
        text = "none (attributes only)";
    if (node.type == TextType::kWords) {
        std::string words;
        for (const std::string& word : node.words)
            words += (words.empty() ? "" : ", ") + word;
        text = "one of " + words + " (letter case ignored)";
    }
    return text;
}

std::string AttributeText(const Attribute& attribute) {
    return attribute.name + (attribute.required ? " (required)" : "") + ": " + attribute.meaning;
}

// ---- text ----

std::string ElementText(const ElementFacts& node) {
    std::string out = node.path + "\n";
    auto line = [&out](const char* label, const std::string& text) {
        out += std::string("  ") + label + std::string(10 - std::string(label).size(), ' ') + text +
               "\n";
    };
    line("summary:", node.summary);
    for (const std::string& text : node.imports)
        line("import:", text);
    line("ways:", node.ways);
    for (const std::string& text : node.exports)
        line("export:", text);
    if (!node.fallback.empty())
        line("default:", node.fallback);
    line("content:", TypeText(node));
    for (const Attribute& attribute : node.attributes)
        line("attr:", AttributeText(attribute));
    for (const std::string& text : node.notes)
        line("note:", text);
    return out;
}

std::string ListText() {
    size_t width = 0;
    for (const ElementFacts& node : ReferenceElements())
        width = std::max(width, node.path.size());
    std::string out;
    for (const ElementFacts& node : ReferenceElements())
        out += node.path + std::string(width + 2 - node.path.size(), ' ') + node.summary + "\n";
    return out;
}

// ---- JSON ----

std::string ElementJson(const ElementFacts& node) {
    std::string out =
        "{\"path\": " + JsonText(node.path) + ", \"name\": " + JsonText(node.name) +
        ", \"parent\": " + JsonText(node.parent) + ", \"summary\": " + JsonText(node.summary) +
        ", \"import\": " + JsonList(node.imports) + ", \"ways\": " + JsonText(node.ways) +
        ", \"export\": " + JsonList(node.exports) + ", \"default\": " + JsonText(node.fallback) +
        ", \"content\": " + JsonText(TypeText(node)) + ", \"attributes\": [";
    for (size_t i = 0; i < node.attributes.size(); ++i) {
        const Attribute& attribute = node.attributes[i];
        out += std::string(i ? ", " : "") + "{\"name\": " + JsonText(attribute.name) +
               ", \"required\": " + (attribute.required ? "true" : "false") +
               ", \"meaning\": " + JsonText(attribute.meaning) + "}";
    }
    return out + "], \"notes\": " + JsonList(node.notes) + "}";
}

std::string Json(const std::vector<const ElementFacts*>& nodes) {
    std::string out = "{\"elements\": [\n";
    for (size_t i = 0; i < nodes.size(); ++i)
        out += "  " + ElementJson(*nodes[i]) + (i + 1 < nodes.size() ? ",\n" : "\n");
    return out + "]}\n";
}

// ---- Markdown ----

size_t Depth(const ElementFacts& node) {
    size_t depth = 0;
    for (char c : node.path)
        depth += c == '/';
    return depth;
}

bool HasChildren(const ElementFacts& node) {
    for (const ElementFacts& other : ReferenceElements())
        if (other.parent == node.path)
            return true;
    return false;
}

std::string MarkdownCode(const std::string& text) {
    return "`" + text + "`";
}

std::string Markdown() {
    std::string out =
        "# The configuration file\n\n"
        "<!-- Generated by `kvconfig explain --format markdown` from the import's and the "
        "export's own tables; do not edit. `cmake --build build --target reference` writes it "
        "again, and a test fails when it differs from what the tables give. -->\n\n"
        "Every element of the `endpoint_control` section that the import reads or the export "
        "writes, in file order, grouped as the file groups them; the same facts as "
        "`kvconfig explain ELEMENT`. Paths are below the root `tallowin_configuration`. The "
        "schema of the file is [configuration.xsd](configuration.xsd) "
        "(`xmllint --noout --schema docs/configuration.xsd FILE`).\n\n"
        "The four import ways:\n\n"
        "| Way | Calls |\n|---|---|\n";
    for (const ImportWay& way : kImportWays)
        out += "| " + std::string(way.name) + " | " + way.calls + " |\n";
    out +=
        "\nA yes/no text counts as yes only when it is `1`. Registry values are below "
        "HKEY_LOCAL_MACHINE.\n";
    bool settingsHeading = false;
    for (const ElementFacts& node : ReferenceElements()) {
        const size_t depth = Depth(node);
        std::string heading;
        if (node.path == "tallowin_configuration" || node.path == "endpoint_control") {
            heading = "## ";
        } else if (depth == 1 && !HasChildren(node)) {
            if (!settingsHeading)
                out += "\n## Settings of endpoint_control\n";
            settingsHeading = true;
            heading = "### ";
        } else if (depth == 1) {
            settingsHeading = false;
            heading = "## ";
        } else {
            heading = depth == 2 ? "### " : "#### ";
        }
        out += "\n" + heading + MarkdownCode(node.path) + "\n\n";
        std::string summary = node.summary;
        if (!summary.empty() && summary[0] >= 'a' && summary[0] <= 'z')
            summary[0] = static_cast<char>(summary[0] - 'a' + 'A');
        out += summary + ".\n\n";
        for (const std::string& text : node.imports)
            out += "- Import: " + text + ".\n";
        out += "- Import ways: " + node.ways + ".\n";
        for (const std::string& text : node.exports)
            out += "- Export: " + text + ".\n";
        if (!node.fallback.empty())
            out += "- Export default: " + node.fallback + ".\n";
        out += "- Content: " + TypeText(node) + ".\n";
        for (const Attribute& attribute : node.attributes)
            out += "- Attribute " + MarkdownCode(attribute.name) +
                   (attribute.required ? " (required)" : "") + ": " + attribute.meaning + ".\n";
        for (const std::string& text : node.notes)
            out += "- Note: " + text + ".\n";
    }
    return out;
}

// ---- XML schema ----

std::string XmlAttr(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// A pattern that takes word in any letter case.
std::string AnyCase(const std::string& word) {
    std::string out;
    for (char c : word) {
        if (c >= 'a' && c <= 'z')
            out += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
        else
            out += c;
    }
    return out;
}

std::string SimpleType(const ElementFacts& node, const std::string& pad) {
    std::string out;
    switch (node.type) {
        case TextType::kYesNo:
            out = pad +
                  "<xs:restriction base=\"xs:token\"><xs:enumeration value=\"1\"/>"
                  "<xs:enumeration value=\"0\"/></xs:restriction>\n";
            break;
        case TextType::kNumber:
            out = pad + "<xs:restriction base=\"xs:int\"/>\n";
            break;
        case TextType::kTimeouts:
            out = pad +
                  "<xs:restriction base=\"xs:token\"><xs:pattern "
                  "value=\"[+\\-]?[0-9]+(:[+\\-]?[0-9]+)?\"/>"
                  "</xs:restriction>\n";
            break;
        case TextType::kWords: {
            std::string pattern;
            for (const std::string& word : node.words)
                pattern += (pattern.empty() ? "" : "|") + AnyCase(word);
            out = pad + "<xs:restriction base=\"xs:token\"><xs:pattern value=\"" + pattern +
                  "\"/></xs:restriction>\n";
            break;
        }
        default:
            out = pad + "<xs:restriction base=\"xs:string\"/>\n";
            break;
    }
    return out;
}

std::string Attributes(const ElementFacts& node, const std::string& pad) {
    std::string out;
    for (const Attribute& attribute : node.attributes)
        out += pad + "<xs:attribute name=\"" + attribute.name + "\" type=\"xs:string\"" +
               (attribute.required ? " use=\"required\"" : "") + "/>\n";
    if (node.otherAttributes)
        out += pad + "<xs:anyAttribute processContents=\"skip\"/>\n";
    return out;
}

std::string XsdElement(const ElementFacts& node, const std::string& pad);

std::string Children(const ElementFacts& node, const std::string& pad) {
    std::string out;
    for (const ElementFacts& child : ReferenceElements())
        if (child.parent == node.path)
            out += XsdElement(child, pad);
    return out;
}

std::string XsdElement(const ElementFacts& node, const std::string& pad) {
    std::string out = pad + "<xs:element name=\"" + node.name + "\">\n";
    out += pad + "  <xs:annotation><xs:documentation>" + XmlAttr(node.summary) +
           "</xs:documentation></xs:annotation>\n";
    const bool group = node.type == TextType::kNone || node.type == TextType::kValues;
    if (group) {
        out += pad + "  <xs:complexType>\n";
        std::string children = Children(node, pad + "      ");
        if (!children.empty())
            out += pad + "    <xs:choice minOccurs=\"0\" maxOccurs=\"unbounded\">\n" + children +
                   pad + "    </xs:choice>\n";
        out += Attributes(node, pad + "    ");
        out += pad + "  </xs:complexType>\n";
    } else if (!node.attributes.empty()) {
        out += pad + "  <xs:complexType><xs:simpleContent><xs:extension base=\"xs:string\">\n";
        out += Attributes(node, pad + "    ");
        out += pad + "  </xs:extension></xs:simpleContent></xs:complexType>\n";
    } else {
        out += pad + "  <xs:simpleType>\n" + SimpleType(node, pad + "    ") + pad +
               "  </xs:simpleType>\n";
    }
    return out + pad + "</xs:element>\n";
}

std::string Xsd() {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!-- The schema of the configuration file, generated by kvconfig explain (format xsd) "
        "from the import's and the export's own tables; do not edit. The root's other sections "
        "belong to other modules and are taken as they are. -->\n"
        "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n";
    for (const ElementFacts& node : ReferenceElements()) {
        if (node.path == "tallowin_configuration") {
            out += "  <xs:element name=\"" + node.name + "\">\n";
            out += "    <xs:annotation><xs:documentation>" + XmlAttr(node.summary) +
                   "</xs:documentation></xs:annotation>\n";
            out +=
                "    <xs:complexType>\n      <xs:sequence>\n"
                "        <xs:any processContents=\"lax\" minOccurs=\"0\" "
                "maxOccurs=\"unbounded\"/>\n      </xs:sequence>\n";
            out += Attributes(node, "      ");
            out += "    </xs:complexType>\n  </xs:element>\n";
        } else if (node.parent == "tallowin_configuration") {
            // Global, so that the root's open content takes the section by its declaration.
            out += XsdElement(node, "  ");
        }
    }
    return out + "</xs:schema>\n";
}

}  // namespace

int RunExplain(Tool& tool, const CommandArgs& args) {
    const std::string* format = args.Option("--format");
    const std::string form = format != nullptr ? *format : "text";
    if (form != "text" && form != "json" && form != "markdown" && form != "xsd")
        return UsageError(tool, FindCommandNamed("explain"),
                          "--format takes text, json, markdown or xsd, not \"" + form + "\".");
    if ((form == "markdown" || form == "xsd") && !args.positional.empty())
        return UsageError(tool, FindCommandNamed("explain"),
                          "--format " + form + " gives the whole reference; it takes no ELEMENT.");
    std::string out;
    if (form == "markdown") {
        out = Markdown();
    } else if (form == "xsd") {
        out = Xsd();
    } else if (args.positional.empty()) {
        if (form == "json") {
            std::vector<const ElementFacts*> all;
            for (const ElementFacts& node : ReferenceElements())
                all.push_back(&node);
            out = Json(all);
        } else {
            out = ListText();
        }
    } else {
        const std::string& name = args.positional[0];
        std::vector<const ElementFacts*> found = FindElements(name);
        if (found.empty()) {
            std::string nearest;
            for (const std::string& candidate : NearestElements(name))
                nearest += (nearest.empty() ? "" : ", ") + candidate;
            return tool.Fail(kExitNoInput, "no element " + name +
                                               " in the configuration file; nearest: " + nearest);
        }
        if (form == "json") {
            out = Json(found);
        } else {
            for (size_t i = 0; i < found.size(); ++i)
                out += (i ? "\n" : "") + ElementText(*found[i]);
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace kvtool
