#include "reg_writer.h"

#include "platform/hex_digit.h"
#include "utf.h"

namespace kvtool {

const char16_t kRegHeader[] = u"Windows Registry Editor Version 5.00";

namespace {

// regedit's wrapping of hex data: after a byte and its comma, a line longer than this many
// characters is continued on the next one, after a backslash, indented by two spaces.
constexpr size_t kHexWrapColumn = 76;
constexpr char16_t kHexContinuation[] = u"\\\n  ";

// Names and strings escape their backslashes and double quotes. Line ends cannot appear raw on
// a line: in names they are written as regedit writes them, \n and \r (string data that holds
// them is written as hex(1) instead, which every reader takes back unchanged).
void AppendEscaped(std::u16string& out, const std::u16string& text) {
    for (char16_t c : text) {
        switch (c) {
            case u'\\':
                out += u"\\\\";
                break;
            case u'"':
                out += u"\\\"";
                break;
            case u'\n':
                out += u"\\n";
                break;
            case u'\r':
                out += u"\\r";
                break;
            default:
                out.push_back(c);
        }
    }
}

// REG_SZ data that a quoted string gives back byte for byte: whole UTF-16 characters, ending
// in the one terminating zero, no other zero, no line ends, no unpaired surrogate.
bool AsQuotedString(const BYTE* data, size_t size, std::u16string& text) {
    if (size < 2 || size % 2 != 0)
        return false;
    size_t count = size / 2 - 1;
    text.resize(count);
    for (size_t i = 0; i <= count; ++i) {
        char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        bool last = i == count;
        if ((c == 0) != last || c == u'\n' || c == u'\r')
            return false;
        if (!last)
            text[i] = c;
    }
    return IsWellFormedUtf16(text);
}

void AppendHexNumber(std::u16string& out, DWORD value, int min_digits) {
    char16_t digits[8];
    int count = 0;
    do {
        digits[count++] = static_cast<char16_t>(platform::kLowerHexDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    for (int i = count; i < min_digits; ++i)
        out.push_back(u'0');
    while (count > 0)
        out.push_back(digits[--count]);
}

}  // namespace

RegWriter::RegWriter() {
    m_text = kRegHeader;
    m_text += u"\n\n";
    m_line_start = m_text.size();
}

void RegWriter::Key(const std::u16string& full_path) {
    if (m_in_block)
        m_text.push_back(u'\n');
    m_text.push_back(u'[');
    m_text += full_path;
    m_text += u"]\n";
    m_line_start = m_text.size();
    m_in_block = true;
}

void RegWriter::ValueName(const std::u16string& name) {
    if (name.empty()) {
        m_text.push_back(u'@');
    } else {
        m_text.push_back(u'"');
        AppendEscaped(m_text, name);
        m_text.push_back(u'"');
    }
    m_text.push_back(u'=');
}

void RegWriter::DeleteKey(const std::u16string& full_path) {
    Key(u"-" + full_path);
}

void RegWriter::DeleteValue(const std::u16string& name) {
    ValueName(name);
    m_text += u"-\n";
    m_line_start = m_text.size();
}

void RegWriter::Value(const std::u16string& name, DWORD type, const BYTE* data, size_t size) {
    ValueName(name);
    std::u16string text;
    if (type == REG_SZ && AsQuotedString(data, size, text))
        StringData(text);
    else if (type == REG_DWORD && size == 4)
        DwordData(data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24));
    else
        HexData(type, data, size);
    m_text.push_back(u'\n');
    m_line_start = m_text.size();
}

void RegWriter::StringData(const std::u16string& text) {
    m_text.push_back(u'"');
    AppendEscaped(m_text, text);
    m_text.push_back(u'"');
}

void RegWriter::DwordData(DWORD value) {
    m_text += u"dword:";
    AppendHexNumber(m_text, value, 8);
}

void RegWriter::HexData(DWORD type, const BYTE* data, size_t size) {
    m_text += u"hex";
    if (type != REG_BINARY) {
        m_text.push_back(u'(');
        AppendHexNumber(m_text, type, 1);
        m_text.push_back(u')');
    }
    m_text.push_back(u':');
    for (size_t i = 0; i < size; ++i) {
        m_text.push_back(static_cast<char16_t>(platform::kLowerHexDigits[data[i] >> 4]));
        m_text.push_back(static_cast<char16_t>(platform::kLowerHexDigits[data[i] & 0xF]));
        if (i + 1 == size)
            break;
        m_text.push_back(u',');
        if (m_text.size() - m_line_start > kHexWrapColumn) {
            m_text += kHexContinuation;
            m_line_start = m_text.size() - 2;
        }
    }
}

const std::u16string& RegWriter::Finish() {
    if (m_in_block) {
        m_text.push_back(u'\n');
        m_in_block = false;
    }
    return m_text;
}

std::string EncodeRegFile(const std::u16string& text, RegEncoding encoding) {
    if (encoding == RegEncoding::kStdout)
        return EncodeUtf8(text);
    std::u16string crlf;
    crlf.reserve(text.size() + text.size() / 16 + 1);
    crlf.push_back(u'\xFEFF');
    for (char16_t c : text) {
        if (c == u'\n')
            crlf.push_back(u'\r');
        crlf.push_back(c);
    }
    return EncodeUtf16Le(crlf);
}

}  // namespace kvtool
