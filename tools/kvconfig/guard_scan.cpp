#include "guard_scan.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/secure.h"
#include "platform/unique_handle.h"
#include "schema/protected_text.h"

namespace kvtool {

namespace {

// The protected prefix's letters (the white space after them the parser makes one space of),
// and the start of a character reference, which can stand for any of them.
constexpr std::string_view kPrefixLetters(kv::kProtectedPrefixUtf8, kv::kProtectedPrefixChars - 1);
constexpr std::string_view kCharacterReference = "&#";
constexpr size_t kChunkBytes = 64 * 1024;
// Bytes kept from the end of one chunk, so that a word cut by a chunk's end is still found.
constexpr size_t kCarryBytes = kPrefixLetters.size() - 1;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// A reading position over the first bytes of the file; every step that meets something it
// does not know fails, and the caller gives no answer.
class HeadScan {
public:
    explicit HeadScan(std::string_view bytes) : m_bytes(bytes) {}

    bool OpensWithSection() {
        if (m_bytes.substr(0, 3) == "\xEF\xBB\xBF")
            m_at = 3;
        SkipSpace();
        if (Take("<?xml") && !Declaration())
            return false;
        SkipSpace();
        if (!Take("<tallowin_configuration") || !StartTagRest())
            return false;
        SkipSpace();
        return Take("<endpoint_control") && (IsSpace(Peek()) || Peek() == '>' || Peek() == '/');
    }

private:
    char Peek() const { return m_at < m_bytes.size() ? m_bytes[m_at] : '\0'; }
    void SkipSpace() {
        while (IsSpace(Peek()))
            ++m_at;
    }
    bool Take(std::string_view word) {
        if (m_bytes.substr(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }
    std::string_view Name() {
        const size_t start = m_at;
        if (!IsNameStart(Peek()))
            return {};
        while (IsNameChar(Peek()))
            ++m_at;
        return m_bytes.substr(start, m_at - start);
    }
    // = and a quoted value without markup or references in it.
    bool AttributeValue() {
        SkipSpace();
        if (!Take("="))
            return false;
        SkipSpace();
        const char quote = Peek();
        if (quote != '"' && quote != '\'')
            return false;
        const size_t end = m_bytes.find(quote, m_at + 1);
        if (end == std::string_view::npos)
            return false;
        if (m_bytes.substr(m_at + 1, end - m_at - 1).find_first_of("<>&") != std::string_view::npos)
            return false;
        m_at = end + 1;
        return true;
    }
    // After "<?xml": version, encoding and standalone attributes, then "?>". The parser reads
    // only these three; anything else it skips by a rule of its own, so it is not taken here.
    bool Declaration() {
        if (!IsSpace(Peek()))
            return false;
        for (;;) {
            SkipSpace();
            if (Take("?>"))
                return true;
            const std::string_view name = Name();
            if (name != "version" && name != "encoding" && name != "standalone")
                return false;
            if (!AttributeValue())
                return false;
        }
    }
    // After the root's name: its attributes and the ">" that ends the tag (not "/>": the
    // section must be inside it).
    bool StartTagRest() {
        if (!IsSpace(Peek()) && Peek() != '>')
            return false;
        for (;;) {
            SkipSpace();
            if (Take(">"))
                return true;
            if (Name().empty() || !AttributeValue())
                return false;
        }
    }

    std::string_view m_bytes;
    size_t m_at = 0;
};

bool HoldsPrefixLetters(std::string_view bytes) {
    return bytes.find(kPrefixLetters) != std::string_view::npos ||
           bytes.find(kCharacterReference) != std::string_view::npos;
}

}  // namespace

FileGlance GlanceAtConfigFile(const std::string& path, bool protected_texts) {
    FileGlance glance;
    platform::UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return glance;
    // The carried bytes, then a chunk.
    char buffer[kCarryBytes + kChunkBytes];
    size_t carried = 0;
    bool first = true;
    bool holds = false;
    bool whole = false;  // every byte was looked at
    for (;;) {
        const size_t got = std::fread(buffer + carried, 1, kChunkBytes, file.Get());
        const std::string_view bytes(buffer, carried + got);
        if (first) {
            glance.opens_with_section = HeadScan(bytes).OpensWithSection();
            first = false;
        }
        holds = HoldsPrefixLetters(bytes);
        whole = got < kChunkBytes;
        if (holds || whole || !protected_texts)
            break;
        carried = kCarryBytes;
        std::memmove(buffer, buffer + (bytes.size() - carried), carried);
    }
    glance.read = !std::ferror(file.Get());
    glance.may_hold_protected = holds || !whole || !glance.read;
    kv::SecureWipe(buffer, sizeof(buffer));
    return glance;
}

}  // namespace kvtool
