#include "entry/import_driver.h"

#include <tinyxml.h>

#include "document/config_file_import.h"
#include "endpoint_control/list_import.h"
#include "endpoint_control/pending_values.h"
#include "entry/call_scope.h"
#include "platform/secure.h"
#include "platform/win32.h"
#include "regtree/registry_tree.h"
#include "schema/subtrees.h"
#include "session/call_session.h"

namespace kv {

namespace {

constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kConfigurationChanged = 8;
constexpr uint32_t kGatewayConfigurationChanged = 26;

// Wipes the copy of the password when the import ends (the copy is made straight into it).
struct WipeAtExit {
    std::u16string& text;
    ~WipeAtExit() { SecureWipeString(text); }
};

}  // namespace

int32_t ImportConfiguration(const std::u16string& path) {
    CallSession& session = Session();
    // The document is loaded once; the subtree imports read the same version of the file.
    TiXmlDocument doc;
    const bool loaded = ImportConfigFile(path, doc);
    if (session.invalidValue)
        SetLastError(kInvalidParameter);
    if (!loaded)
        return 2;

    std::u16string password = session.Password();
    WipeAtExit wipe{password};
    for (const SubtreeRow& row : kSubtrees)
        ImportRegistryTree(doc, password, row.elementPath, row.keyPath);

    const uint32_t code =
        session.gatewayImport ? kGatewayConfigurationChanged : kConfigurationChanged;
    DWORD windowsSession = 0;
    if (ProcessIdToSessionId(GetCurrentProcessId(), &windowsSession))
        CallScope::DeferChangeNotice(code, windowsSession);
    return 0;
}

}  // namespace kv

namespace kv {

void DropUnfinishedImport() {
    Session().elementPath.reset();
    DiscardPendingValues(SectionList());
    DiscardPendingValues(RuleList());
    DiscardListAccumulators();
}

}  // namespace kv
