// check: reads a configuration file as the import would, writes nothing, and reports what the
// import would make of the parts that are not what they seem, one line each:
// "FILE:LINE: what". The findings come from the import's own loader, tables and decisions (the
// schema library: schema/config_file_text.h, schema/element_dispatch.h, schema/subtrees.h,
// schema/protected_text.h).
#pragma once

#include <string>
#include <vector>

#include "kvconfigd.h"

namespace kvtool {

// error: the import would not load the file, or would store something other than the file
// means; warning: the import passes something over or reads it in its own way; note: worth
// knowing, nothing lost.
enum class Severity { kError, kWarning, kNote };

enum class FindingKind {
    kOther,
    kNotLoaded,  // the import would not load the file
    kNoSection,  // no endpoint_control section: the import changes no setting
    kUndecoded,  // a protected text that the import would store undecoded
};

struct CheckFinding {
    int line = 0;  // 0: the file as a whole
    Severity severity = Severity::kWarning;
    FindingKind kind = FindingKind::kOther;
    std::string element;  // the element's name; empty for the file as a whole
    std::string text;
    int column = 0;  // where the parser stopped, for a file that is not well-formed
};

enum class CheckOutcome {
    kClean,
    kWarnings,   // the file loads; findings say what the import makes of it
    kNotLoaded,  // the import would not load the file (one finding says why)
};

const char* SeverityName(Severity severity);

// The import modes of --mode (and of the import words of op, op_words.h): plain (ImportFromXml, op
// import_plr_list), gateway (plr_import), gateway-ip (import_plrip_config), installer
// (import_installer_config[+ca]). False for another name.
bool IsCheckMode(const std::string& mode);

// Checks the file at path (UTF-8) for an import in mode with password (null: none).
CheckOutcome CheckConfigFile(const std::string& path, const std::string& mode,
                             const kv_wchar* password, std::vector<CheckFinding>& findings);

// What the import's guard needs of the file, found as CheckConfigFile finds it: the protected
// texts that the import would store undecoded (when undecoded is true) and a missing section,
// the kUndecoded and kNoSection findings with the same lines, in the same order. Nothing else
// is looked for; a file that does not load gives none (the import reports it).
void GuardConfigFile(const std::string& path, const std::string& mode, const kv_wchar* password,
                     bool undecoded, std::vector<CheckFinding>& findings);

}  // namespace kvtool
