// XmlDocument's own printing against TinyXML's: byte for byte the same on every node kind, every
// layout rule and every coding rule, including the odd ones (character references, zeros inside
// strings, quotes in attribute values, a byte-order mark kept from the loaded file).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/xml_writer.h"
#include "support/scratch_store.h"

namespace {

using namespace std::string_literals;

std::string Captured(const std::function<void(std::FILE*)>& print) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
    if (!file)
        return "(no temporary file)";
    print(file.get());
    std::fflush(file.get());
    std::rewind(file.get());
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file.get())) > 0)
        bytes.append(chunk, n);
    return bytes;
}

void ExpectPrintedAsTinyXmlDoes(const kv::XmlDocument& doc, const std::string& label) {
    const std::string ours = Captured([&doc](std::FILE* f) { doc.Print(f, 0); });
    const std::string theirs = Captured([&doc](std::FILE* f) { doc.TiXmlDocument::Print(f, 0); });
    EXPECT_EQ(ours, theirs) << label;
    EXPECT_FALSE(theirs.empty()) << label;
}

TEST(XmlDocumentPrint, ParsedDocumentsComeOutAsTinyXmlPrintsThem) {
    const char* const kDocuments[] = {
        // Declaration, comment and unknown node at the top, then the layout rules: an empty
        // element, one text child, one CDATA child, mixed children, a comment child, nesting.
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n<!-- top -->\n"
        "<!DOCTYPE root>\n<root a=\"1\" b=\"two words\">\n<empty />\n<one>text</one>\n"
        "<c><![CDATA[ <raw> & ]]></c>\n<mixed>before<inner x=\"y\" />after<!--c-->tail</mixed>\n"
        "<deep><deeper><deepest>d</deepest></deeper></deep></root>",
        // Attribute values with each quote, both quotes and the coded characters.
        "<r dq='say \"hi\"' sq=\"it's\" both='a\"b&apos;c' amp=\"&amp;&lt;&gt;\" />",
        // Texts with every entity and a character reference (decoded when parsed).
        "<r><t>&amp; &lt; &gt; &quot; &apos; &#x41;</t><u>caf\xC3\xA9</u></r>",
        // Only a root.
        "<single/>",
    };
    for (const char* text : kDocuments) {
        kv::XmlDocument doc;
        doc.Parse(text);
        ASSERT_FALSE(doc.Error()) << text << ": " << doc.ErrorDesc();
        ExpectPrintedAsTinyXmlDoes(doc, text);
    }
}

TEST(XmlDocumentPrint, BuiltStringsWithReferencesZerosAndControlsComeOutAsTinyXmlPrintsThem) {
    // Strings only a builder can make: kept as they are by the nodes, coded when printed.
    const std::string kTexts[] = {
        "&#x41;x",  // a character reference's '&' is coded like any other
        "&#x41<b>",
        "&#x",
        "a&#x\x01;b",
        "a&#x4\0;tail"s,  // a zero is coded, and what follows it printed
        "x\0y"s,
        "\x01\x1F\x7F\t\n\r ",  // control characters coded as references
        "it's \"quoted\" & <tagged>",
        "\xC3\xA9\xE2\x82\xAC plain",
        "",
    };
    for (const std::string& text : kTexts) {
        kv::XmlDocument doc;
        doc.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
        auto* root = new TiXmlElement("root");
        doc.LinkEndChild(root);
        root->SetAttribute(text.empty() ? "n"s : text, text);
        root->SetAttribute("q"s, "\""s + text);
        auto* plain = new TiXmlElement("plain");
        plain->LinkEndChild(new TiXmlText(text));
        root->LinkEndChild(plain);
        auto* cdata = new TiXmlElement("cdata");
        auto* section = new TiXmlText(text);
        section->SetCDATA(true);
        cdata->LinkEndChild(section);
        root->LinkEndChild(cdata);
        auto* comment = new TiXmlComment();
        comment->SetValue(text);
        root->LinkEndChild(comment);
        root->LinkEndChild(new TiXmlElement("name\0cut"s));
        root->LinkEndChild(new TiXmlText(text));  // a text among other children
        doc.LinkEndChild(new TiXmlText(text));    // and one at the top
        ExpectPrintedAsTinyXmlDoes(doc, "text of " + std::to_string(text.size()) + " bytes");
    }
}

TEST(XmlDocumentPrint, LargeDocumentsAreWrittenWholeAcrossFlushes) {
    kv::XmlDocument doc;
    auto* root = new TiXmlElement("root");
    doc.LinkEndChild(root);
    for (int i = 0; i < 20000; ++i) {
        auto* value = new TiXmlElement("value");
        value->SetAttribute("name", "value" + std::to_string(i));
        value->SetAttribute("data", std::string(static_cast<size_t>(i % 97), 'A' + i % 26));
        root->LinkEndChild(value);
    }
    ExpectPrintedAsTinyXmlDoes(doc, "20,000 elements");
}

TEST(XmlDocumentPrint, SavedFileKeepsTheLoadedByteOrderMark) {
    kvtest::ScratchDir dir;
    const std::string path = dir.File("bom.xml");
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "wb"),
                                                          &std::fclose);
        ASSERT_TRUE(f);
        std::fputs("\xEF\xBB\xBF<root><a>x</a></root>", f.get());
    }
    kv::XmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path.c_str()));
    const std::string ours = Captured([&doc](std::FILE* f) { doc.SaveFile(f); });
    EXPECT_EQ(ours, "\xEF\xBB\xBF<root>\n    <a>x</a>\n</root>\n");
}

}  // namespace
