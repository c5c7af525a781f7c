// The reference of the configuration file: every element the import reads or the export writes,
// in file order, with what each one does. Made from the import's and the export's own tables
// (the schema library) when asked, never kept by hand, so that kvconfig explain, the generated
// docs/CONFIGURATION.md and the schema of the file say what the module does.
#pragma once

#include <string>
#include <vector>

namespace kvtool {

// The text an element holds, as the schema of the file gives it.
enum class TextType {
    kNone,      // a group: elements only
    kText,      // any text
    kYesNo,     // 1 or 0
    kNumber,    // a signed decimal number
    kTimeouts,  // "N:N"
    kWords,     // one of words (letter case ignored)
    kValues,    // a registry subtree: value elements
};

struct Attribute {
    std::string name;
    bool required;
    std::string meaning;
};

struct ElementFacts {
    std::string path;     // below the root, "/" between names: "endpoint_control/skyhold/server"
    std::string name;     // the last name of path
    std::string parent;   // path of the parent, empty for the root
    std::string summary;  // one line
    std::vector<std::string> imports;  // what the import does with it
    std::string ways;                  // the import ways in which that happens
    std::vector<std::string> exports;  // what the export writes
    std::string fallback;              // what the export writes when the value cannot be read
    std::vector<std::string> notes;    // conditions a user must know
    TextType type = TextType::kNone;
    std::vector<std::string> words;  // kWords
    std::vector<Attribute> attributes;
    bool otherAttributes = false;  // attributes of other modules allowed
};

// Every element, parents before children, in file order. The root comes first.
const std::vector<ElementFacts>& ReferenceElements();

// The elements that name (an element path, or an element name: all elements of that name)
// stands for; empty when none.
std::vector<const ElementFacts*> FindElements(const std::string& name);

// The known paths and names fewest edits away from name.
std::vector<std::string> NearestElements(const std::string& name);

}  // namespace kvtool
