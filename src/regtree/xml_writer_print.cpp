// XmlDocument's printing: the bytes TinyXML's own printing writes, built in memory in large
// pieces rather than one formatted write per name, attribute and text.
#include <cstdio>
#include <string>
#include <string_view>

#include "regtree/xml_writer.h"

namespace kv {

namespace {

constexpr size_t kFlushBytes = 256 * 1024;

class Printer {
public:
    explicit Printer(std::FILE* file) : m_file(file) { m_out.reserve(kFlushBytes + 4096); }
    ~Printer() { Flush(); }
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;

    void Node(const TiXmlNode& node, int depth) {
        switch (node.Type()) {
            case TiXmlNode::TINYXML_ELEMENT:
                Element(*node.ToElement(), depth);
                break;
            case TiXmlNode::TINYXML_TEXT:
                Text(*node.ToText(), depth);
                break;
            case TiXmlNode::TINYXML_COMMENT:
                Indent(depth);
                m_out += "<!--";
                Raw(node.ValueStr());
                m_out += "-->";
                break;
            default:
                // Declarations and unknown nodes are rare: TinyXML prints them itself.
                Flush();
                node.Print(m_file, depth);
                break;
        }
        if (m_out.size() >= kFlushBytes)
            Flush();
    }

    void Newline() { m_out += '\n'; }

    void Flush() {
        if (!m_out.empty())
            std::fwrite(m_out.data(), 1, m_out.size(), m_file);
        m_out.clear();
    }

private:
    void Indent(int depth) {
        for (int i = 0; i < depth; ++i)
            m_out.append("    ", 4);
    }

    // A string as the format "%s" prints it: up to its first zero.
    void Raw(const std::string& text) { m_out.append(text.c_str()); }

    // TinyXML's entity coding of text: the five entities and control characters (a zero among
    // them) as "&#xHH;"; so nothing a "%s" would cut short.
    void Encoded(const std::string& text) {
        const size_t length = text.size();
        size_t i = 0;
        while (i < length) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            const std::string_view entity = Entity(c);
            if (!entity.empty()) {
                m_out.append(entity);
                ++i;
            } else if (c < 32) {
                static const char kDigits[] = "0123456789ABCDEF";
                m_out.append("&#x", 3);
                m_out += kDigits[c >> 4];
                m_out += kDigits[c & 15];
                m_out += ';';
                ++i;
            } else {
                // A run of characters that need no coding, copied at once.
                size_t end = i + 1;
                while (end < length && Plain(static_cast<unsigned char>(text[end])))
                    ++end;
                m_out.append(text, i, end - i);
                i = end;
            }
        }
    }

    // The entity that stands for c, or nothing.
    static std::string_view Entity(unsigned char c) {
        switch (c) {
            case '&':
                return "&amp;";
            case '<':
                return "&lt;";
            case '>':
                return "&gt;";
            case '"':
                return "&quot;";
            case '\'':
                return "&apos;";
            default:
                return {};
        }
    }

    static bool Plain(unsigned char c) { return c >= 32 && Entity(c).empty(); }

    // Without children "<name />"; with one text child on one line; else each child that is not
    // a text on a line of its own, and the end tag on a line of its own.
    void Element(const TiXmlElement& element, int depth) {
        Indent(depth);
        m_out += '<';
        Raw(element.ValueStr());
        for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next()) {
            m_out += ' ';
            Encoded(a->NameTStr());
            // A value holding a double quote is quoted with single ones.
            const char quote = a->ValueStr().find('"') == std::string::npos ? '"' : '\'';
            m_out += '=';
            m_out += quote;
            Encoded(a->ValueStr());
            m_out += quote;
        }
        const TiXmlNode* first = element.FirstChild();
        if (first == nullptr) {
            m_out.append(" />", 3);
            return;
        }
        m_out += '>';
        if (first == element.LastChild() && first->ToText() != nullptr) {
            Node(*first, depth + 1);
        } else {
            for (const TiXmlNode* node = first; node != nullptr; node = node->NextSibling()) {
                if (node->ToText() == nullptr)
                    m_out += '\n';
                Node(*node, depth + 1);
            }
            m_out += '\n';
            Indent(depth);
        }
        m_out.append("</", 2);
        Raw(element.ValueStr());
        m_out += '>';
    }

    // A CDATA section on a line of its own, indented; other text coded in line.
    void Text(const TiXmlText& text, int depth) {
        if (text.CDATA()) {
            m_out += '\n';
            Indent(depth);
            m_out.append("<![CDATA[", 9);
            Raw(text.ValueStr());
            m_out.append("]]>\n", 4);
        } else {
            Encoded(text.ValueStr());
        }
    }

    std::FILE* m_file;
    std::string m_out;
};

}  // namespace

void XmlDocument::Print(std::FILE* file, int depth) const {
    Printer printer(file);
    for (const TiXmlNode* node = FirstChild(); node != nullptr; node = node->NextSibling()) {
        printer.Node(*node, depth);
        printer.Newline();
    }
}

}  // namespace kv
