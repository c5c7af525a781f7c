// Splits batch text into commands and words as a POSIX shell does, without expansions: blanks
// separate words; single quotes keep everything up to the next single quote; double quotes keep
// everything but let a backslash escape $ ` " \ and a line end; an unquoted backslash keeps the
// next character and joins lines; an unquoted # at the start of a word begins a comment; an
// unquoted line end ends a command. Fed in pieces, in one pass over the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kvtool {

struct SplitCommand {
    size_t line;  // the line on which the command's first word starts (1-based)
    std::vector<std::string> words;
};

class WordSplitter {
public:
    // Splits text (any piece of the input); commands that it completes are appended to done.
    void Feed(std::string_view text, std::vector<SplitCommand>& done);
    // The input has ended. False when it ended inside quotes (error names the quote and the
    // line where the command began); a last command without a line end is appended to done.
    bool Finish(std::vector<SplitCommand>& done, std::string& error);

private:
    enum class State { kBlank, kWord, kEscape, kSingle, kDouble, kDoubleEscape, kComment };

    void StartWord();
    void EndWord();
    void EndCommand(std::vector<SplitCommand>& done);

    State m_state = State::kBlank;
    bool m_in_word = false;
    size_t m_line = 1;
    SplitCommand m_command;
    std::string m_word;
};

}  // namespace kvtool
