// Why a configuration file did not serve a library call, found the way the library itself
// reads files (the import's loader and limits): for check's finding, and for the line the tool
// prints after a failed import or export.
#pragma once

#include <string>

#include "schema/config_file_text.h"

class TiXmlDocument;

namespace kvtool {

struct FileCause {
    int line = 0;    // 0: the file as a whole
    int column = 0;  // 0: not known
    std::string text;
    bool specific = true;  // false: the text can only send the reader to the log
};

// Why the loader returned load for the file at path, doc being what it parsed.
FileCause LoadFailureCause(const std::string& path, kv::ConfigLoad load, const TiXmlDocument& doc);

// Why an import of the file at path returned 2.
FileCause ImportFailureCause(const std::string& path);

// Why an export into the file at path returned -1.
FileCause ExportFailureCause(const std::string& path);

// "NAME:LINE:COLUMN: text", "NAME:LINE: text" or "NAME: text".
std::string CauseLine(const std::string& name, const FileCause& cause);

}  // namespace kvtool
