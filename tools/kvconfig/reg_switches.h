// The arguments of reg query, reg add and reg delete in reg.exe's own form: the key, then switches
// that start with "/" or "-" in any letter case (/v NAME, /ve, /va, /t TYPE, /s, /s SEP, /d DATA,
// /f), each at most once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "reg_path.h"

namespace kvtool {

enum class RegVerb { kQuery, kAdd, kDelete };

struct RegSwitches {
    RegPath key;
    std::string key_text;                   // the KEY argument as given
    std::optional<std::string> value_name;  // /v NAME
    std::u16string name;                    // /v's NAME in UTF-16; empty for the unnamed value
    bool default_value = false;             // /ve
    bool all_values = false;                // /va (delete)
    std::optional<std::string> type;        // /t TYPE (add)
    std::optional<std::string> separator;   // /s SEP (add)
    bool recursive = false;                 // /s (query)
    std::optional<std::string> data;        // /d DATA (add)
    bool force = false;                     // /f (add, delete)

    // Whether the switches name one value (/v or /ve) rather than the key.
    bool NamesValue() const { return value_name.has_value() || default_value; }
};

// Reads words (the verb's arguments) for verb. False, with a sentence in error, for a switch the
// verb does not take, a switch given twice, a switch without its value, /v together with /ve or
// /va, a NAME that is not UTF-8, no key or a second one, or a key the tool cannot reach.
bool ParseRegSwitches(RegVerb verb, const std::vector<std::string>& words, RegSwitches& switches,
                      std::string& error);

}  // namespace kvtool
