// The four ways an import runs (plain, gateway, gateway-ip, installer): the calls that make
// each, and the mode flags of the import's dispatch that each sets.
#pragma once

#include "schema/import_tables.h"

namespace kvtool {

struct ImportWay {
    const char* name;
    const char* calls;      // the tool's commands that import this way
    kv::ImportModes modes;  // newerFile is the file's own
    bool writesTabs;        // the visibility step writes the tab values
    bool readsRoot;         // the root's attributes are read (policy, generatedby)
};

inline constexpr ImportWay kImportWays[] = {
    {"plain", "import, op import_plr_list", {false, false, false, false}, false, false},
    {"gateway", "op plr_import", {true, false, false, false}, true, true},
    {"gateway-ip", "op import_plrip_config", {true, true, false, false}, false, true},
    {"installer", "op import_installer_config", {false, false, true, false}, true, true},
};

}  // namespace kvtool
