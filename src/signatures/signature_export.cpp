/*
 * Loads the compliance rules, sorts them by kind and writes them as nested elements under nac.
 * Elements nest by call order: OpenElement goes one level deeper and CloseText ends the innermost
 * open element, so every open needs its close on each path through the code. Attributes are set
 * through the pointer OpenElement returns, and their values pass through AttributeText.
 */
#include "signatures/signature_export.h"

#include <tinyxml.h>

#include <vector>

#include "common/text.h"
#include "regtree/xml_writer.h"
#include "signatures/signature_rules.h"

namespace kv {

namespace {

void SetAttribute(TiXmlElement* element, const char* name, const std::u16string& value) {
    if (element != nullptr)
        element->SetAttribute(name, AttributeText(value));
}

// Ends the innermost open element with the given text; empty text is passed for elements that only
// hold others.
void CloseText(CXmlWriter& writer, const std::u16string& text, uint32_t cdata) {
    writer.CloseElement(text.c_str(), 0, cdata);
}

// nac with one empty process (and its signature), one empty file path and one empty registry
// path, so that whoever edits the file sees the shape of each kind of rule.
void WriteTemplate(CXmlWriter& writer) {
    writer.OpenElement(u"nac");
    writer.OpenElement(u"processes");
    TiXmlElement* process = writer.OpenElement(u"process");
    SetAttribute(process, "id", u"");
    SetAttribute(process, "rule", u"present");
    // Signature opens inside process, so the next close ends signature and the one after it ends
    // process.
    SetAttribute(writer.OpenElement(u"signature"), "name", u"");
    CloseText(writer, u"", 0);
    CloseText(writer, u"", 0);  // process
    CloseText(writer, u"", 0);  // processes
    for (const char16_t* group : {u"files", u"registry"}) {
        writer.OpenElement(group);
        SetAttribute(writer.OpenElement(u"path"), "id", u"");
        CloseText(writer, u"", 0);
        CloseText(writer, u"", 0);
    }
    CloseText(writer, u"", 0);  // nac
}

void WriteProcess(CXmlWriter& writer, const CProcesses& rule) {
    TiXmlElement* process = writer.OpenElement(u"process");
    SetAttribute(process, "id", rule.identifier);
    // With no signatures the mark stays kRuleNotGiven, and the rule is written as "present".
    uint32_t mark = kRuleNotGiven;
    for (const auto& sig : rule.signatures) {
        TiXmlElement* signature = writer.OpenElement(u"signature");
        // The process name is held by the signatures: each pass sets it again, the last one stays,
        // and a rule without signatures gets no name.
        SetAttribute(process, "name", sig->name);
        SetAttribute(signature, "name", sig->imageName);
        CloseText(writer, sig->digestText, 0);
        mark = sig->rule;
    }
    // Set after the loop because the mark comes from the last signature.
    SetAttribute(process, "rule", mark == kRuleAbsent ? u"absent" : u"present");
    CloseText(writer, u"", 0);
}

// Writes the group element even when rules is empty; the path text goes out with the cdata flag
// set, unlike the other texts here.
template <typename Rule>
void WritePathGroup(CXmlWriter& writer, const char16_t* group, const std::vector<Rule*>& rules) {
    writer.OpenElement(group);
    for (const Rule* rule : rules) {
        SetAttribute(writer.OpenElement(u"path"), "id", rule->identifier);
        CloseText(writer, rule->path, 1);
    }
    CloseText(writer, u"", 0);
}

}  // namespace

std::string AttributeText(const std::u16string& value) {
    std::string utf8 = WideToUtf8(value);
    if (utf8.size() > kMaxAttributeBytes) {
        // Back off over continuation bytes so that no character is cut in two.
        size_t end = kMaxAttributeBytes;
        // utf8[end] is the first byte to be dropped. If a two-byte character fills bytes 258 and
        // 259, byte 259 is a continuation, so end moves to 258 and the whole character goes.
        while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
            --end;
        utf8.resize(end);
    }
    return utf8;
}

void ExportSignatureRules(CXmlWriter& writer) {
    SignatureList list;
    LoadSignatureRules(list);
    if (list.empty()) {
        WriteTemplate(writer);
        return;
    }

    // The output groups rules by kind while the list may mix them; order within a kind is kept.
    // These pointers borrow from list, which must stay alive until the writing is done.
    std::vector<const CProcesses*> processes;
    std::vector<const CFileSignature*> files;
    std::vector<const CRegistrySignature*> registry;
    for (const auto& rule : list) {
        switch (rule->type) {
            case kProcessRule:
                // A rule whose class does not match its type yields null here and is left out.
                if (auto* process = dynamic_cast<const CProcesses*>(rule.get()))
                    processes.push_back(process);
                break;
            case kFileRule:
                if (auto* file = dynamic_cast<const CFileSignature*>(rule.get()))
                    files.push_back(file);
                break;
            case kRegistryRule:
                if (auto* reg = dynamic_cast<const CRegistrySignature*>(rule.get()))
                    registry.push_back(reg);
                break;
            default:
                break;
        }
    }

    writer.OpenElement(u"nac");
    writer.OpenElement(u"processes");
    for (const CProcesses* process : processes)
        WriteProcess(writer, *process);
    CloseText(writer, u"", 0);
    WritePathGroup(writer, u"files", files);
    WritePathGroup(writer, u"registry", registry);
    CloseText(writer, u"", 0);  // nac
}

}  // namespace kv
