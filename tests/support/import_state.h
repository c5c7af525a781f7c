// The process-wide import state back at its load-time values between tests: the session's flags,
// counters and element path, the pending lists and the list accumulators (the library itself
// never resets the sticky flags and counters).
#pragma once

#include "endpoint_control/list_import.h"
#include "endpoint_control/pending_values.h"
#include "session/call_session.h"

namespace kvtest {

inline void ResetImportState() {
    kv::CallSession& session = kv::Session();
    session.elementPath.reset();
    session.installerExport = 0;
    session.gatewayImport = 0;
    session.gatewayIpImport = 0;
    session.installerImport = 0;
    session.newerFile = 0;
    session.invalidValue = 0;
    session.visibilityMask = 0;
    session.ForgetCallFacts();
    session.processCounter = 0;
    session.signatureCounter = 0;
    session.fileCounter = 0;
    session.registryCounter = 0;
    session.gatewayEntryCounter = 0;
    kv::SectionList().clear();
    kv::RuleList().clear();
    kv::ListState() = kv::ListAccumulators();
    kv::CurrentVdom().clear();
}

}  // namespace kvtest
