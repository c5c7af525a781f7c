// What the import's guard can tell from a configuration file's bytes alone, without parsing
// it: whether an element text of the file can be a protected text at all, and whether the file
// plainly opens with the endpoint_control section. Each answer errs towards "look closer", where
// the guard parses the file.
#pragma once

#include <string>

namespace kvtool {

struct FileGlance {
    // False: the file was not read, and nothing below is known.
    bool read = false;
    // False when no element text can start with the protected prefix: the bytes hold neither
    // its letters in a row nor a character reference ("&#"), the only way the parser turns
    // other bytes into them.
    bool may_hold_protected = true;
    // True when a file that loads has the section: the bytes open (after a UTF-8 byte-order
    // mark, white space and a plain XML declaration) with the start tag of the root,
    // tallowin_configuration, whose first node is an endpoint_control element.
    bool opens_with_section = false;
};

// Reads the file at path (as the loader opens it; its bytes are wiped after use). The whole
// file is read only when protected is true and the file has none; else its first part.
FileGlance GlanceAtConfigFile(const std::string& path, bool protected_texts);

}  // namespace kvtool
