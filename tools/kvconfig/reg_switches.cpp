/*
 * Sorts the words of a reg command into its key and its switches, driven by a table with one row
 * per verb and switch. Each word is looked up for the verb; a match is stored in its field
 * together with the next word if it takes one, and a word that is no switch becomes the key. What
 * concerns several words, such as a missing key or switches that exclude each other, is checked
 * after the last word. Parsing stops at the first error, and the fields filled until then stay
 * filled.
 */
#include "reg_switches.h"

#include <cctype>
#include <utility>

#include "utf.h"

namespace kvtool {

namespace {

// Separates what a switch means from how it is spelled: /s is kRecursive for query but kSeparator
// for add.
enum class Slot { kValueName, kDefault, kAll, kType, kSeparator, kRecursive, kData, kForce };

// One row per switch a verb takes; "takes_value" switches read the next word.
struct SwitchRow {
    RegVerb verb;
    const char* name;  // lower case, without its "/" or "-"
    Slot slot;
    bool takes_value;
};

const SwitchRow kSwitches[] = {
    {RegVerb::kQuery, "v", Slot::kValueName, true},
    {RegVerb::kQuery, "ve", Slot::kDefault, false},
    {RegVerb::kQuery, "s", Slot::kRecursive, false},
    {RegVerb::kAdd, "v", Slot::kValueName, true},
    {RegVerb::kAdd, "ve", Slot::kDefault, false},
    {RegVerb::kAdd, "t", Slot::kType, true},
    {RegVerb::kAdd, "s", Slot::kSeparator, true},
    {RegVerb::kAdd, "d", Slot::kData, true},
    {RegVerb::kAdd, "f", Slot::kForce, false},
    {RegVerb::kDelete, "v", Slot::kValueName, true},
    {RegVerb::kDelete, "ve", Slot::kDefault, false},
    {RegVerb::kDelete, "va", Slot::kAll, false},
    {RegVerb::kDelete, "f", Slot::kForce, false},
};

std::string Lower(const std::string& text) {
    std::string out = text;
    // The cast is needed because tolower is undefined for negative values, which bytes of UTF-8
    // text can be in a plain char.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Compares the whole rest of the word, so /ve is not taken for /v. The result points into
// kSwitches and stays valid.
const SwitchRow* FindSwitch(RegVerb verb, const std::string& word) {
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-'))
        return nullptr;
    const std::string name = Lower(word.substr(1));
    for (const SwitchRow& row : kSwitches)
        if (row.verb == verb && name == row.name)
            return &row;
    return nullptr;
}

// A word that looks like a switch ("/x", "-x") but is none of the verb's.
bool LooksLikeSwitch(const std::string& word) {
    // A letter must follow the sign, so a word such as -1 is not reported as an unknown switch but
    // goes on as the key.
    return word.size() >= 2 && (word[0] == '/' || word[0] == '-') &&
           std::isalpha(static_cast<unsigned char>(word[1]));
}

// Stores the switch; false when it was given already.
bool Store(RegSwitches& out, const SwitchRow& row, const std::string& value) {
    // exchange returns the old flag, so the first use gives true and a repeat gives false.
    auto set_flag = [](bool& flag) { return !std::exchange(flag, true); };
    auto set_text = [&value](std::optional<std::string>& text) {
        // Tests whether a text is present, not what it holds, so an empty one also counts as
        // given.
        if (text)
            return false;
        text = value;
        return true;
    };
    switch (row.slot) {
        case Slot::kValueName:
            return set_text(out.value_name);
        case Slot::kDefault:
            return set_flag(out.default_value);
        case Slot::kAll:
            return set_flag(out.all_values);
        case Slot::kType:
            return set_text(out.type);
        case Slot::kSeparator:
            return set_text(out.separator);
        case Slot::kRecursive:
            return set_flag(out.recursive);
        case Slot::kData:
            return set_text(out.data);
        case Slot::kForce:
            return set_flag(out.force);
    }
    return false;
}

}  // namespace

bool ParseRegSwitches(RegVerb verb, const std::vector<std::string>& words, RegSwitches& switches,
                      std::string& error) {
    std::optional<std::string> key;
    // The fields of switches must be unset at the call, since Store takes a filled one for a
    // repeated switch.
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const SwitchRow* row = FindSwitch(verb, word);
        if (row == nullptr) {
            if (LooksLikeSwitch(word)) {
                error = "unknown switch " + word;
                return false;
            }
            if (key) {
                error = "one key only: " + *key + " and " + word;
                return false;
            }
            key = word;
            continue;
        }
        std::string value;
        if (row->takes_value) {
            if (i + 1 >= words.size()) {
                error = "the switch " + word + " needs a value";
                return false;
            }
            // Takes the next word as it stands, even one that looks like a switch: /v /ve names a
            // value called /ve.
            value = words[++i];
        }
        if (!Store(switches, *row, value)) {
            error = "the switch " + word + " is given twice";
            return false;
        }
    }
    if (!key) {
        error = "no key given";
        return false;
    }
    // Each of the three chooses which values the command works on, so at most one may be given;
    // with none the command is about the key.
    int choices = (switches.value_name ? 1 : 0) + (switches.default_value ? 1 : 0) +
                  (switches.all_values ? 1 : 0);
    if (choices > 1) {
        error = "/v, /ve and /va exclude each other";
        return false;
    }
    if (switches.value_name) {
        std::optional<std::u16string> name = DecodeUtf8(*switches.value_name);
        if (!name) {
            error = "the value name is not UTF-8 text";
            return false;
        }
        switches.name = *name;
    }
    switches.key_text = *key;
    // Comes last, so mistakes in the switches are reported before a key that cannot be parsed.
    return ParseKeyArgument(*key, switches.key, error);
}

}  // namespace kvtool
