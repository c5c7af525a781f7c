#include "schema/nesting_limit.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kv {

namespace {

constexpr size_t kFail = static_cast<size_t>(-1);

// The parser's encoding: unknown until a byte-order mark or the first declaration decides it.
enum class Encoding { Unknown, Utf8, Legacy };

enum class Node { Declaration, Comment, Cdata, Unknown, Element };

// In a UTF-8 document the parser steps over a character of this many bytes (by its lead byte)
// in texts and attribute values without looking inside it.
size_t Utf8StepLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

struct NamedReference {
    const char* text;
    char value;
};

const NamedReference kNamedReferences[] = {
    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
};

struct OpenElement {
    size_t nameStart;
    size_t nameLength;
};

// One pass over the parser's input. Positions are byte offsets; a position at or past the end
// reads as NUL, as the parser sees its terminator.
class DepthScan {
public:
    DepthScan(const std::string& text, size_t limit)
        : m_text(text.data()), m_size(EndOfText(text)), m_limit(limit) {}

    size_t MostAttributes() const { return m_mostAttributes; }
    size_t LongestName() const { return m_longestName; }

    size_t Run() {
        if (m_size == 0)
            return 0;
        if (At(0) == 0xEF && At(1) == 0xBB && At(2) == 0xBF)
            m_encoding = Encoding::Utf8;
        size_t p = SkipWhite(0);
        while (At(p) != 0) {
            // Anything but markup at the top level ends the parser's reading of the document.
            if (At(p) != '<')
                break;
            const size_t start = p;
            const Node node = Classify(p);
            if (node == Node::Element) {
                p = ElementTree(p);
                if (m_max > m_limit || p == kFail)
                    return m_max;
            } else if (node == Node::Declaration) {
                std::string encoding;
                p = Declaration(p, &encoding);
                if (p == kFail) {
                    GiveUp(start);
                    return m_max;
                }
                if (m_encoding == Encoding::Unknown)
                    m_encoding = EncodingNamed(encoding);
            } else {
                p = SkipNode(p, node);
                if (p == kFail) {
                    GiveUp(start);
                    return m_max;
                }
            }
            p = SkipWhite(p);
        }
        return m_max;
    }

private:
    static size_t EndOfText(const std::string& text) {
        const size_t nul = text.find('\0');
        return nul == std::string::npos ? text.size() : nul;
    }

    unsigned char At(size_t i) const {
        return i < m_size ? static_cast<unsigned char>(m_text[i]) : 0;
    }

    // The parser's character classes: the C library's below 127, and every byte from 127 on
    // counts as a letter.
    static bool IsWhite(unsigned char c) {
        return c != 0 && (std::isspace(c) != 0 || c == '\n' || c == '\r');
    }
    static bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
    static bool IsAlphaNum(unsigned char c) {
        // Letters and digits of ASCII are such in every locale; the rest asks the C library.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        return c < 127 ? std::isalnum(c) != 0 : true;
    }
    static bool IsNameStart(unsigned char c) { return IsAlpha(c) || c == '_'; }
    static bool IsNameChar(unsigned char c) {
        return IsAlphaNum(c) || c == '_' || c == '-' || c == '.' || c == ':';
    }

    static int Lower(unsigned char c) { return std::tolower(c); }

    // Whether the text at p begins with tag (compared as the parser compares: letter case
    // ignored through the C library's tolower when asked).
    bool StartsWith(size_t p, const char* tag, bool ignoreCase) const {
        if (At(p) == 0)
            return false;
        for (size_t i = 0; tag[i] != 0; ++i) {
            const unsigned char c = At(p + i);
            const unsigned char t = static_cast<unsigned char>(tag[i]);
            if (c == 0 || (ignoreCase ? Lower(c) != Lower(t) : c != t))
                return false;
        }
        return true;
    }

    // White space, and in UTF-8 documents the byte-order marks and two non-characters too.
    size_t SkipWhite(size_t p) const {
        for (;;) {
            // The indentation of a file: white space in every locale.
            while (p < m_size && (m_text[p] == ' ' || m_text[p] == '\n' || m_text[p] == '\t'))
                ++p;
            if (m_encoding == Encoding::Utf8 && At(p) == 0xEF &&
                ((At(p + 1) == 0xBB && At(p + 2) == 0xBF) ||
                 (At(p + 1) == 0xBF && (At(p + 2) == 0xBE || At(p + 2) == 0xBF)))) {
                p += 3;
            } else if (IsWhite(At(p))) {
                ++p;
            } else {
                return p;
            }
        }
    }

    size_t Find(char c, size_t from) const {
        if (from >= m_size)
            return kFail;
        const void* found = std::memchr(m_text + from, c, m_size - from);
        return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - m_text)
                                : kFail;
    }

    // The first place from p on where tag (three bytes) begins, or the end of the text.
    size_t FindTag(size_t p, const char* tag) const {
        for (size_t at = Find(tag[0], p); at != kFail; at = Find(tag[0], at + 1)) {
            if (at + 3 <= m_size && m_text[at + 1] == tag[1] && m_text[at + 2] == tag[2])
                return at;
        }
        return m_size;
    }

    // A character reference or named entity at p ('&'). Numeric references end at the next ';'
    // and are valid when the digits just before it are: the parser then steps over everything
    // between, markup included. value receives the byte the parser keeps (outside UTF-8).
    size_t Reference(size_t p, std::string* value) const {
        if (At(p + 1) == '#' && At(p + 2) != 0) {
            const bool hex = At(p + 2) == 'x';
            if (hex && At(p + 3) == 0)
                return kFail;
            const size_t semicolon = Find(';', hex ? p + 3 : p + 2);
            if (semicolon == kFail)
                return kFail;
            const unsigned char stop = hex ? 'x' : '#';
            uint64_t code = 0;
            uint64_t scale = 1;
            for (size_t q = semicolon - 1; At(q) != stop; --q) {
                const unsigned char c = At(q);
                uint64_t digit = 0;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                else
                    return kFail;
                code += scale * digit;
                scale *= hex ? 16 : 10;
            }
            if (value != nullptr)
                value->push_back(static_cast<char>(code));
            return semicolon + 1;
        }
        for (const NamedReference& named : kNamedReferences) {
            const size_t length = std::strlen(named.text);
            if (p + length <= m_size && std::memcmp(m_text + p, named.text, length) == 0) {
                if (value != nullptr)
                    value->push_back(named.value);
                return p + length;
            }
        }
        // An unknown entity: the parser drops the '&' and goes on.
        return p + 1;
    }

    // The parser's step over one character of a text or attribute value at p (not NUL).
    size_t NextChar(size_t p, std::string* value) const {
        const size_t length = m_encoding == Encoding::Utf8 ? Utf8StepLength(At(p)) : 1;
        if (length == 1 && At(p) == '&')
            return Reference(p, value);
        if (value != nullptr) {
            for (size_t i = 0; i < length && At(p + i) != 0; ++i)
                value->push_back(static_cast<char>(At(p + i)));
        }
        return p + length;
    }

    // A text up to endTag; the position after endTag, or kFail when the text ends first or holds
    // a reference that the parser rejects. trim: the parser's white-space condensing of element
    // texts.
    size_t ReadText(size_t p, const char* endTag, bool trim, std::string* value) const {
        if (trim)
            p = SkipWhite(p);
        const bool oneByteEnd = endTag[0] != 0 && endTag[1] == 0;
        while (At(p) != 0 && !StartsWith(p, endTag, false)) {
            if (oneByteEnd && value == nullptr) {
                // ASCII other than the end and '&' is one character that keeps nothing, white
                // space or not: stepped over here a byte at a time, as the steps below would.
                p = SkipPlainAscii(p, endTag[0]);
                if (At(p) == 0 || StartsWith(p, endTag, false))
                    break;
            }
            if (trim && IsWhite(At(p))) {
                ++p;
                continue;
            }
            p = NextChar(p, value);
            if (p == kFail)
                return kFail;
        }
        if (At(p) == 0)
            return kFail;
        return p + std::strlen(endTag);
    }

    size_t SkipPlainAscii(size_t p, char end) const {
        while (p < m_size) {
            const char c = m_text[p];
            if (static_cast<unsigned char>(c) >= 0x80 || c == end || c == '&')
                break;
            ++p;
        }
        return p;
    }

    size_t ReadName(size_t p) const {
        if (!IsNameStart(At(p)))
            return kFail;
        while (IsNameChar(At(p)))
            ++p;
        return p;
    }

    // name = value, the value quoted or (as the parser tolerates) bare.
    size_t Attribute(size_t p, std::string* value) const {
        p = SkipWhite(p);
        if (At(p) == 0)
            return kFail;
        p = ReadName(p);
        if (p == kFail || At(p) == 0)
            return kFail;
        p = SkipWhite(p);
        if (At(p) != '=')
            return kFail;
        p = SkipWhite(p + 1);
        if (At(p) == 0)
            return kFail;
        const unsigned char quote = At(p);
        if (quote == '\'' || quote == '"') {
            const char end[2] = {static_cast<char>(quote), 0};
            return ReadText(p + 1, end, false, value);
        }
        while (At(p) != 0 && !IsWhite(At(p)) && At(p) != '/' && At(p) != '>') {
            if (At(p) == '\'' || At(p) == '"')
                return kFail;
            if (value != nullptr)
                value->push_back(static_cast<char>(At(p)));
            ++p;
        }
        return p;
    }

    Node Classify(size_t p) const {
        if (StartsWith(p, "<?xml", true))
            return Node::Declaration;
        if (StartsWith(p, "<!--", false))
            return Node::Comment;
        if (StartsWith(p, "<![CDATA[", false))
            return Node::Cdata;
        if (StartsWith(p, "<!", false))
            return Node::Unknown;
        if (IsNameStart(At(p + 1)))
            return Node::Element;
        return Node::Unknown;
    }

    // <?xml ...>: its version, encoding and standalone attributes are read as attributes (their
    // quoted values may hold '>'), anything else up to white space or '>' is passed over.
    size_t Declaration(size_t p, std::string* encoding) const {
        p += 5;
        while (At(p) != 0) {
            if (At(p) == '>')
                return p + 1;
            p = SkipWhite(p);
            if (At(p) == 0)
                break;
            if (StartsWith(p, "version", true) || StartsWith(p, "standalone", true)) {
                p = Attribute(p, nullptr);
                if (p == kFail)
                    return kFail;
            } else if (StartsWith(p, "encoding", true)) {
                std::string text;
                p = Attribute(p, &text);
                if (p == kFail)
                    return kFail;
                *encoding = text;
            } else {
                while (At(p) != 0 && At(p) != '>' && !IsWhite(At(p)))
                    ++p;
            }
        }
        return kFail;
    }

    // Comments, CDATA sections, declarations and unknown markup; the position after the node,
    // possibly the end of the text, or kFail.
    size_t SkipNode(size_t p, Node node) const {
        switch (node) {
            case Node::Declaration: {
                std::string ignored;
                return Declaration(p, &ignored);
            }
            case Node::Comment:
                p = FindTag(p + 4, "-->");
                return At(p) != 0 ? p + 3 : p;
            case Node::Cdata:
                p = FindTag(p + 9, "]]>");
                return ReadText(p, "]]>", false, nullptr);
            case Node::Unknown:
            case Node::Element:
                break;
        }
        ++p;
        while (At(p) != 0 && At(p) != '>')
            ++p;
        return At(p) == '>' ? p + 1 : p;
    }

    Encoding EncodingNamed(const std::string& value) const {
        // The parser reads the value as a C string.
        const char* text = value.c_str();
        if (*text == 0)
            return Encoding::Utf8;
        auto startsWith = [text](const char* name) {
            size_t i = 0;
            for (; name[i] != 0 && text[i] != 0; ++i) {
                if (std::tolower(static_cast<unsigned char>(text[i])) !=
                    std::tolower(static_cast<unsigned char>(name[i])))
                    return false;
            }
            return name[i] == 0;
        };
        return startsWith("UTF-8") || startsWith("UTF8") ? Encoding::Utf8 : Encoding::Legacy;
    }

    // The start tag at p; pushes the element unless it is empty. Counts its level first.
    size_t StartTag(size_t p) {
        const size_t level = m_open.size() + 1;
        if (level > m_max)
            m_max = level;
        if (m_max > m_limit)
            return kFail;
        p = SkipWhite(p + 1);
        const size_t nameStart = p;
        p = ReadName(p);
        if (p == kFail || At(p) == 0)
            return kFail;
        const size_t nameLength = p - nameStart;
        if (nameLength > m_longestName)
            m_longestName = nameLength;
        for (size_t attributes = 0;; ++attributes) {
            if (attributes > m_mostAttributes)
                m_mostAttributes = attributes;
            p = SkipWhite(p);
            if (At(p) == 0)
                return kFail;
            if (At(p) == '/')
                return At(p + 1) == '>' ? p + 2 : kFail;
            if (At(p) == '>') {
                m_open.push_back(OpenElement{nameStart, nameLength});
                return p + 1;
            }
            p = Attribute(p, nullptr);
            if (p == kFail || At(p) == 0)
                return kFail;
        }
    }

    // "</name" of the innermost open element, white space, '>'.
    size_t EndTag(size_t p) {
        const OpenElement& open = m_open.back();
        const size_t nameAt = p + 2;
        if (nameAt + open.nameLength > m_size ||
            std::memcmp(m_text + nameAt, m_text + open.nameStart, open.nameLength) != 0)
            return kFail;
        p = SkipWhite(nameAt + open.nameLength);
        if (At(p) != '>')
            return kFail;
        m_open.pop_back();
        return p + 1;
    }

    // The element whose start tag is at p, with everything inside it, read without recursion:
    // m_open holds the elements entered and not yet closed. The position after its end tag, or
    // kFail when the parser gives up in it (or the limit is passed).
    size_t ElementTree(size_t p) {
        for (;;) {
            const size_t tagStart = p;
            p = StartTag(p);
            if (m_max > m_limit)
                return kFail;
            if (p == kFail)
                return GiveUp(tagStart);
            // The content of the innermost open element, until a child element starts.
            for (;;) {
                if (m_open.empty())
                    return p;
                p = SkipWhite(p);
                const size_t nodeStart = p;
                if (At(p) == 0)
                    return GiveUp(nodeStart);
                if (At(p) != '<') {
                    p = ReadText(p, "<", true, nullptr);
                    if (p == kFail)
                        return GiveUp(nodeStart);
                    --p;  // the '<' that ends the text begins the next node
                    continue;
                }
                if (StartsWith(p, "</", false)) {
                    p = EndTag(p);
                    if (p == kFail)
                        return GiveUp(nodeStart);
                    continue;
                }
                const Node node = Classify(p);
                if (node == Node::Element)
                    break;
                p = SkipNode(p, node);
                if (p == kFail)
                    return GiveUp(nodeStart);
            }
        }
    }

    // The parser stops at from, by this reading. So that a mistaken reading can never let a deep
    // file through, every possible element start from there on counts as one more level.
    size_t GiveUp(size_t from) {
        size_t bound = m_open.size();
        for (size_t i = from; i < m_size && bound <= m_limit; ++i) {
            if (m_text[i] == '<' && IsNameStart(At(i + 1)))
                ++bound;
        }
        if (bound > m_max)
            m_max = bound;
        return kFail;
    }

    const char* m_text;
    size_t m_size;
    size_t m_limit;
    size_t m_mostAttributes = 0;
    size_t m_longestName = 0;
    Encoding m_encoding = Encoding::Unknown;
    std::vector<OpenElement> m_open;
    size_t m_max = 0;
};

}  // namespace

size_t MeasureElementDepth(const std::string& text, size_t limit) {
    return DepthScan(text, limit).Run();
}

ElementShape MeasureElementShape(const std::string& text, size_t depthLimit) {
    DepthScan scan(text, depthLimit);
    const size_t depth = scan.Run();
    return ElementShape{depth, scan.MostAttributes(), scan.LongestName()};
}

}  // namespace kv
