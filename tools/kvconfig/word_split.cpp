/*
 * Runs a character-by-character state machine over batch text and collects finished commands. Feed
 * keeps its state, current word, current command and line number in members, so a piece may end
 * anywhere, even inside quotes or after a backslash. Words build up in m_word, move into
 * m_command, and reach the caller's vector at an unquoted line end. Finish must follow the last
 * Feed, since it delivers a command with no line end.
 */
#include "word_split.h"

namespace kvtool {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
}  // namespace

void WordSplitter::StartWord() {
    if (!m_in_word) {
        // Only the first word sets the line, so a command continued over several lines reports
        // where it began.
        if (m_command.words.empty())
            m_command.line = m_line;
        m_in_word = true;
    }
}

void WordSplitter::EndWord() {
    if (m_in_word) {
        m_command.words.push_back(std::move(m_word));
        m_word.clear();
        m_in_word = false;
    }
}

void WordSplitter::EndCommand(std::vector<SplitCommand>& done) {
    EndWord();
    // Blank lines and lines with only a comment leave no words and so add nothing.
    if (!m_command.words.empty())
        done.push_back(std::move(m_command));
    m_command = SplitCommand();
}

void WordSplitter::Feed(std::string_view text, std::vector<SplitCommand>& done) {
    for (char c : text) {
        switch (m_state) {
            case State::kBlank:
            case State::kWord:
                if (IsBlank(c)) {
                    EndWord();
                    m_state = State::kBlank;
                } else if (c == '\n') {
                    EndCommand(done);
                    m_state = State::kBlank;
                } else if (c == '#' && !m_in_word) {
                    m_state = State::kComment;
                } else if (c == '\'') {
                    // The word starts at the quote, not at its first character, so '' yields an
                    // empty word.
                    StartWord();
                    m_state = State::kSingle;
                } else if (c == '"') {
                    StartWord();
                    m_state = State::kDouble;
                } else if (c == '\\') {
                    // No word starts yet: if a line end follows, the pair vanishes and must not
                    // leave an empty word.
                    m_state = State::kEscape;
                } else {
                    StartWord();
                    m_word.push_back(c);
                    m_state = State::kWord;
                }
                break;
            case State::kEscape:
                // A backslash before a line end joins the lines; before anything else it keeps
                // that character.
                if (c != '\n') {
                    StartWord();
                    m_word.push_back(c);
                }
                // A join inside a word continues it: ab, backslash, line end, cd gives abcd.
                m_state = m_in_word ? State::kWord : State::kBlank;
                break;
            case State::kSingle:
                if (c == '\'')
                    m_state = State::kWord;
                else
                    m_word.push_back(c);
                break;
            case State::kDouble:
                if (c == '"')
                    m_state = State::kWord;
                else if (c == '\\')
                    m_state = State::kDoubleEscape;
                else
                    m_word.push_back(c);
                break;
            case State::kDoubleEscape:
                if (c == '$' || c == '`' || c == '"' || c == '\\') {
                    m_word.push_back(c);
                } else if (c != '\n') {
                    // The backslash is kept here, so "a\b" stays a\b, while "a\"b" becomes a"b.
                    m_word.push_back('\\');
                    m_word.push_back(c);
                }
                m_state = State::kDouble;
                break;
            case State::kComment:
                if (c == '\n') {
                    EndCommand(done);
                    m_state = State::kBlank;
                }
                break;
        }
        // Counted after the switch and in every state, so quoted and joined line ends count too.
        if (c == '\n')
            ++m_line;
    }
}

bool WordSplitter::Finish(std::vector<SplitCommand>& done, std::string& error) {
    const char* open = nullptr;
    switch (m_state) {
        case State::kSingle:
            open = "a single quote";
            break;
        case State::kDouble:
        case State::kDoubleEscape:
            open = "a double quote";
            break;
        default:
            break;
    }
    if (open != nullptr) {
        error =
            std::string("line ") + std::to_string(m_command.line) + ": " + open + " is not closed";
        // The unfinished command is dropped; those already in done stay.
        m_state = State::kBlank;
        m_command = SplitCommand();
        m_word.clear();
        m_in_word = false;
        return false;
    }
    if (m_state == State::kEscape) {  // a backslash at the very end stands for itself
        StartWord();
        m_word.push_back('\\');
    }
    EndCommand(done);
    m_state = State::kBlank;
    return true;
}

}  // namespace kvtool
