/*
 * Turns the bytes of a .reg file into a list of key edits, each holding the value edits for that
 * key. The bytes are decoded to UTF-16 and cut into lines, and a state machine driven by a table
 * reads each line through a shared cursor. A key line appends an edit to the list and the value
 * lines after it go into the last edit, so the order of lines matters. The value being read is a
 * member, which lets hex data run over several lines. The first error empties the list, so the
 * caller gets all the edits or none.
 */
#include "reg_reader.h"

#include <algorithm>

#include "platform/hex_digit.h"
#include "reg_writer.h"
#include "utf.h"

namespace kvtool {

namespace {

// The parser is a state machine over the lines of the file: each state reads from the cursor
// in the current line and names the state that follows. A line is done at kLineDone; kNextLine
// carries a value's hex data on to the next line; kError stops everything.
enum class State {
    // The states up to kTrailer are indexes into kStates, so a new state needs its row at the same
    // position there. The last three have no row: Read leaves its inner loop on them before it
    // would look one up.
    kHeader,
    kLineStart,
    kKeyName,
    kDefaultName,
    kQuotedName,
    kEquals,
    kData,
    kDeleteValue,
    kString,
    kDword,
    kHexType,
    kHexBytes,
    kHexContinued,
    kTrailer,
    kLineDone,
    kNextLine,
    kError,
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Folds ASCII letters only, which is enough for the keywords dword: and hex.
char16_t Lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

std::string Quote(const std::u16string& text) {
    return "\"" + EncodeUtf8(text) + "\"";
}

// Keeps a reference to the caller's list, which must outlive the reader. Read sets the line, the
// cursor and the line number; a state function moves the cursor and must leave it where the state
// it returns expects it.
class RegReader {
public:
    explicit RegReader(std::vector<RegKeyEdit>& edits) : m_edits(edits) {}

    // Runs the machine over the text; false with error set when a line cannot be read.
    bool Read(const std::u16string& text, RegReadError& error);

private:
    using StateFunction = State (RegReader::*)();

    State Header();
    State LineStart();
    State KeyName();
    State DefaultName();
    State QuotedName();
    State Equals();
    State Data();
    State DeleteValue();
    State String();
    State Dword();
    State HexType();
    State HexBytes();
    State HexContinued();
    State Trailer();

    // One row per state, in the order of State.
    static constexpr StateFunction kStates[] = {
        &RegReader::Header,       &RegReader::LineStart,   &RegReader::KeyName,
        &RegReader::DefaultName,  &RegReader::QuotedName,  &RegReader::Equals,
        &RegReader::Data,         &RegReader::DeleteValue, &RegReader::String,
        &RegReader::Dword,        &RegReader::HexType,     &RegReader::HexBytes,
        &RegReader::HexContinued, &RegReader::Trailer,
    };

    // Keeps the message for Read, which adds the line number. Returning the state lets a state
    // function stop with a single return.
    State Fail(std::string message) {
        m_error = std::move(message);
        return State::kError;
    }
    bool AtEnd() const { return m_pos >= m_line.size(); }
    // Has no bounds check, so AtEnd() must have been tested first.
    char16_t Peek() const { return m_line[m_pos]; }
    void SkipBlanks() {
        while (!AtEnd() && IsBlank(Peek()))
            ++m_pos;
    }
    // The word must be given in lower case, since only the line's characters are folded. The
    // cursor moves on a full match only, so Data can try one word after another from the same
    // place.
    bool TakeWord(const char16_t* word);  // case-insensitive
    bool ReadQuoted(std::u16string& out, const char* what, bool allow_nul);
    void AddValue();

    std::vector<RegKeyEdit>& m_edits;
    std::u16string m_line;
    size_t m_pos = 0;
    size_t m_line_number = 0;
    std::string m_error;
    RegValueEdit m_value;          // the value being read
    bool m_hex_needs_byte = true;  // in hex data: a byte must come next (start, or after a comma)
};

bool RegReader::Read(const std::u16string& text, RegReadError& error) {
    // The state in which the next line starts: the header for the first line, hex data after a
    // line that ended in a backslash, otherwise a new entry.
    State resume = State::kHeader;
    size_t start = 0;
    // The <= lets an empty text, as from a file that holds nothing but a byte-order mark, count as
    // one line, so that Header still runs and refuses it.
    while (start <= text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == std::u16string::npos)
            end = text.size();
        m_line.assign(text, start, end - start);
        // Lines may end in CR LF or LF alone; without this the CR would count as text after the
        // entry.
        if (!m_line.empty() && m_line.back() == u'\r')
            m_line.pop_back();
        ++m_line_number;
        m_pos = 0;
        State state = resume;
        while (state != State::kLineDone && state != State::kNextLine && state != State::kError)
            state = (this->*kStates[static_cast<size_t>(state)])();
        if (state == State::kError) {
            error.line = m_line_number;
            error.message = m_error;
            // The edits of the earlier, readable lines go too, so that a caller cannot apply half
            // a file.
            m_edits.clear();
            return false;
        }
        resume = state == State::kNextLine ? State::kHexContinued : State::kLineStart;
        if (end == text.size())
            break;
        start = end + 1;
    }
    // The last line ended in a backslash and no line followed, so its value was never handed to
    // AddValue.
    if (resume == State::kHexContinued) {
        error.line = m_line_number;
        error.message = "the hex data goes on past the end of the file";
        m_edits.clear();
        return false;
    }
    return true;
}

bool RegReader::TakeWord(const char16_t* word) {
    size_t i = 0;
    for (; word[i] != u'\0'; ++i)
        if (m_pos + i >= m_line.size() || Lower(m_line[m_pos + i]) != word[i])
            return false;
    m_pos += i;
    return true;
}

// A quoted name or string from the cursor (at its opening quote) to its closing quote, with the
// escapes that regedit writes: \\ \" \n \r, and \0 in string data (names cannot hold one).
bool RegReader::ReadQuoted(std::u16string& out, const char* what, bool allow_nul) {
    // Steps over the opening quote without looking at it. Characters are appended to out, so
    // callers pass an empty string.
    ++m_pos;
    while (!AtEnd()) {
        char16_t c = m_line[m_pos++];
        if (c == u'"')
            return true;
        if (c != u'\\') {
            out.push_back(c);
            continue;
        }
        // A backslash as the last character escapes nothing, and a string cannot go on to the next
        // line, so this is reported as a missing closing quote.
        if (AtEnd())
            break;
        char16_t escaped = m_line[m_pos++];
        switch (escaped) {
            case u'\\':
            case u'"':
                out.push_back(escaped);
                break;
            case u'n':
                out.push_back(u'\n');
                break;
            case u'r':
                out.push_back(u'\r');
                break;
            case u'0':
                if (allow_nul) {
                    out.push_back(u'\0');
                    break;
                }
                [[fallthrough]];
            default:
                m_error = std::string("unknown escape \\") +
                          EncodeUtf8(std::u16string(1, escaped)) + " in " + what;
                return false;
        }
    }
    m_error = std::string(what) + " has no closing quote";
    return false;
}

// Ends the value in m_value and gives it to the latest key. Equals has already refused values
// before the first key line, so back() has an element here.
void RegReader::AddValue() {
    // Values under a key that the file deletes are skipped, as regedit skips them.
    if (!m_edits.back().remove)
        m_edits.back().values.push_back(std::move(m_value));
    // Starts afresh after the move, so that no name, type or data reaches the next value.
    m_value = RegValueEdit();
}

State RegReader::Header() {
    std::u16string line = m_line;
    // DecodeRegText has already taken off the file's own mark; this drops one more if the text
    // still starts with it.
    if (line.size() >= 1 && line[0] == u'\xFEFF')
        line.erase(0, 1);
    while (!line.empty() && IsBlank(line.back()))
        line.pop_back();
    if (line == kRegHeader)
        return State::kLineDone;
    if (line == u"REGEDIT4")
        return Fail("REGEDIT4 files are not read; the first line must be \"" +
                    EncodeUtf8(kRegHeader) + "\"");
    return Fail("not a .reg file: the first line is not \"" + EncodeUtf8(kRegHeader) + "\"");
}

State RegReader::LineStart() {
    SkipBlanks();
    if (AtEnd() || Peek() == u';')
        return State::kLineDone;
    switch (Peek()) {
        case u'[':
            return State::kKeyName;
        case u'@':
            return State::kDefaultName;
        case u'"':
            return State::kQuotedName;
        default:
            return Fail("expected [KEY], \"NAME\"=DATA, @=DATA or a ; comment");
    }
}

State RegReader::KeyName() {
    // The last ] closes the key, so a key name may hold one itself: [HKEY_CURRENT_USER\a]b] gives
    // the path HKEY_CURRENT_USER\a]b.
    size_t close = m_line.rfind(u']');
    if (close == std::u16string::npos || close <= m_pos)
        return Fail("the key line has no closing ]");
    std::u16string name = m_line.substr(m_pos + 1, close - m_pos - 1);
    m_pos = close + 1;
    RegKeyEdit key;
    key.line = m_line_number;
    // [-KEY] asks for the key's deletion. The minus must go before the path is parsed, or it would
    // be part of the root's name.
    if (!name.empty() && name[0] == u'-') {
        key.remove = true;
        name.erase(0, 1);
    }
    switch (ParseRegPath(name, key.path)) {
        case RootMatch::kNone:
            return Fail(Quote(name) + " is not a registry key path");
        case RootMatch::kUnsupported:
            return Fail("the key " + Quote(name) +
                        " is outside HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER");
        case RootMatch::kSupported:
            break;
    }
    // The part under the root may be empty, which means the root itself. Otherwise a backslash at
    // either end or two in a row would leave a key without a name.
    const std::u16string& below = key.path.below;
    if (!below.empty() && (below.front() == u'\\' || below.back() == u'\\' ||
                           below.find(u"\\\\") != std::u16string::npos))
        return Fail("the key path " + Quote(name) + " has an empty part");
    if (key.remove && below.empty())
        return Fail("a whole root cannot be deleted");
    // Values that follow are added to this edit until the next key line.
    m_edits.push_back(std::move(key));
    return State::kTrailer;
}

State RegReader::DefaultName() {
    // Steps over the @. The name stays empty, which stands for the key's unnamed value.
    ++m_pos;
    m_value = RegValueEdit();
    m_value.line = m_line_number;
    return State::kEquals;
}

State RegReader::QuotedName() {
    m_value = RegValueEdit();
    m_value.line = m_line_number;
    // ReadQuoted has already set m_error, so the error state is returned without Fail.
    if (!ReadQuoted(m_value.name, "the value name", false))
        return State::kError;
    return State::kEquals;
}

State RegReader::Equals() {
    // Checked here because both forms of name pass through this state; AddValue relies on it.
    if (m_edits.empty())
        return Fail("a value comes before the first [KEY] line");
    SkipBlanks();
    if (AtEnd() || Peek() != u'=')
        return Fail("the value name is not followed by =");
    ++m_pos;
    SkipBlanks();
    return State::kData;
}

State RegReader::Data() {
    if (AtEnd())
        return Fail("the value has no data");
    if (Peek() == u'-')
        return State::kDeleteValue;
    if (Peek() == u'"')
        return State::kString;
    // The word dword: is taken with its colon, but hex without one, because a (TYPE) may stand
    // between hex and the colon.
    if (TakeWord(u"dword:"))
        return State::kDword;
    if (TakeWord(u"hex"))
        return State::kHexType;
    return Fail("the data is none of \"TEXT\", dword:, hex: or hex(TYPE):");
}

State RegReader::DeleteValue() {
    ++m_pos;
    m_value.remove = true;
    AddValue();
    return State::kTrailer;
}

State RegReader::String() {
    std::u16string text;
    if (!ReadQuoted(text, "the string", true))
        return State::kError;
    // The registry keeps strings with their terminating zero, so "ab" is stored as three UTF-16
    // units and "" as one.
    text.push_back(u'\0');
    m_value.type = REG_SZ;
    m_value.data = EncodeUtf16Le(text);
    AddValue();
    return State::kTrailer;
}

State RegReader::Dword() {
    DWORD value = 0;
    size_t digits = 0;
    // More than eight digits would push the first ones out of value, but the count then refuses
    // the line, so no shortened number is stored.
    for (; !AtEnd() && platform::HexDigitValue(Peek()) >= 0; ++m_pos, ++digits)
        value = (value << 4) | static_cast<DWORD>(platform::HexDigitValue(Peek()));
    if (digits == 0 || digits > 8)
        return Fail("dword: needs 1 to 8 hexadecimal digits");
    m_value.type = REG_DWORD;
    // Lowest byte first: dword:00000102 becomes the bytes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        m_value.data.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    AddValue();
    return State::kTrailer;
}

State RegReader::HexType() {
    // Plain hex: means REG_BINARY and hex(TYPE): replaces that. TYPE is hexadecimal as well, so
    // hex(b) is type 11, REG_QWORD.
    m_value.type = REG_BINARY;
    if (!AtEnd() && Peek() == u'(') {
        ++m_pos;
        DWORD type = 0;
        size_t digits = 0;
        for (; !AtEnd() && platform::HexDigitValue(Peek()) >= 0; ++m_pos, ++digits)
            type = (type << 4) | static_cast<DWORD>(platform::HexDigitValue(Peek()));
        if (digits == 0 || digits > 8 || AtEnd() || Peek() != u')')
            return Fail("hex(TYPE) needs a type of 1 to 8 hexadecimal digits");
        ++m_pos;
        m_value.type = type;
    }
    if (AtEnd() || Peek() != u':')
        return Fail("hex data needs a : after hex or hex(TYPE)");
    ++m_pos;
    // Set here and not in HexBytes, which is entered again for every continued line.
    m_hex_needs_byte = true;
    return State::kHexBytes;
}

// Bytes of two (or one) hexadecimal digits separated by commas; a backslash at the end of a line
// continues the data on the next one; a ; comment or the line's end closes it.
State RegReader::HexBytes() {
    // Each turn reads one byte or one comma, and m_hex_needs_byte makes them alternate. In 01,,02
    // the second comma stands where a byte must come, so the line fails.
    for (;;) {
        SkipBlanks();
        if (AtEnd() || Peek() == u';') {
            AddValue();
            return State::kLineDone;
        }
        if (Peek() == u'\\') {
            ++m_pos;
            SkipBlanks();
            if (!AtEnd())
                return Fail("a backslash that continues hex data must end its line");
            // The value is not added yet: m_value and m_hex_needs_byte carry over, so the next
            // line goes on exactly where this one stopped.
            return State::kNextLine;
        }
        if (!m_hex_needs_byte) {
            if (Peek() != u',')
                return Fail("hex bytes must be separated by commas");
            ++m_pos;
            m_hex_needs_byte = true;
            continue;
        }
        int high = platform::HexDigitValue(Peek());
        if (high < 0)
            return Fail("hex data holds something that is not a hexadecimal byte");
        ++m_pos;
        // A single digit is a whole byte, so f gives 0x0F, while 1f gives 1 << 4 | 15 = 0x1F.
        int byte = high;
        if (!AtEnd() && platform::HexDigitValue(Peek()) >= 0) {
            byte = (high << 4) | platform::HexDigitValue(Peek());
            ++m_pos;
        }
        // Without this check 123 would be read as the byte 12 and then reported as a missing
        // comma.
        if (!AtEnd() && platform::HexDigitValue(Peek()) >= 0)
            return Fail("a hex byte has more than two digits");
        m_value.data.push_back(static_cast<char>(byte));
        m_hex_needs_byte = false;
    }
}

State RegReader::HexContinued() {
    // Goes straight to the bytes, since a continued line has no type or colon for HexType to read.
    return State::kHexBytes;
}

State RegReader::Trailer() {
    SkipBlanks();
    if (AtEnd() || Peek() == u';')
        return State::kLineDone;
    return Fail("unexpected text after the end of the line's entry");
}

// The text of the file: UTF-16LE after its byte-order mark (or without one when the file plainly
// starts with UTF-16LE text), otherwise UTF-8 with or without its mark.
bool DecodeRegText(const std::string& bytes, std::u16string& text, RegReadError& error) {
    // Compares as unsigned, because a plain char holding 0xFF can be negative and would then not
    // equal 0xFF.
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Without a mark, a nonzero byte followed by a zero one, such as 57 00 for W, is taken as the
    // start of UTF-16LE text.
    bool utf16 = bytes.size() >= 2 &&
                 ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) != 0 && byte(1) == 0));
    if (bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF) {
        error = {1, "UTF-16 big-endian files are not read; write UTF-16LE or UTF-8"};
        return false;
    }
    if (utf16) {
        size_t skip = byte(0) == 0xFF ? 2 : 0;
        std::optional<std::u16string> decoded = DecodeUtf16Le(bytes.substr(skip));
        if (!decoded) {
            size_t lines = 1 + static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n'));
            error = {lines, "the file ends in the middle of a UTF-16 character"};
            return false;
        }
        text = std::move(*decoded);
        return true;
    }
    size_t skip =
        bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
    size_t bad = 0;
    // The offset in bad counts from behind the mark, so skip is added back to find the line in the
    // whole file.
    if (!DecodeUtf8Into(bytes.data() + skip, bytes.size() - skip, text, &bad)) {
        size_t line =
            1 + static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + skip + bad, '\n'));
        error = {line, "the line is neither UTF-16LE (with a byte-order mark) nor UTF-8 text"};
        return false;
    }
    return true;
}

}  // namespace

// Clears edits before anything can fail, so that no entries from an earlier call remain after an
// error.
bool ReadRegFile(const std::string& bytes, std::vector<RegKeyEdit>& edits, RegReadError& error) {
    edits.clear();
    if (bytes.empty()) {
        error = {1, "not a .reg file: it is empty"};
        return false;
    }
    std::u16string text;
    if (!DecodeRegText(bytes, text, error))
        return false;
    RegReader reader(edits);
    return reader.Read(text, error);
}

}  // namespace kvtool
