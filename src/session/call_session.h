// The process-wide state of the exported calls: the password slot, the log handle, the element
// path of the section walk, the mode flags and the import flags, the visibility mask and the
// rule and entry counters. It lives from load to unload of the library; the exported functions
// fill and clear the per-call parts (password, log) and leave the rest as it is.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "session/held_keys.h"
#include "utilsdll.h"

namespace kv {

constexpr size_t kSessionPasswordChars = 128;

struct CallSession {
    // The caller's password for protected texts, zero-terminated; all zeros outside a call.
    char16_t SessionPassword[kSessionPasswordChars] = {};
    // The utility library's log; null outside ImportFromXml and AdvancedOp.
    LOG_HANDLE LogHandle = nullptr;
    // The element path of the section walk (\root\child\...); empty optional outside an import.
    std::optional<std::u16string> elementPath;

    // Mode flags. installerExport is assigned on every AdvancedOp call; the others are only
    // ever switched on.
    uint32_t installerExport = 0;
    uint8_t gatewayImport = 0;
    uint8_t gatewayIpImport = 0;
    uint8_t installerImport = 0;

    // An imported file declared a generator of version 6.2.2 or later (only ever set).
    uint8_t newerFile = 0;
    // An imported setting had an invalid value (only ever set).
    uint32_t invalidValue = 0;
    // Console tabs to hide, one bit per tab.
    uint32_t visibilityMask = 0;
    // Known for the exported call in progress only, and forgotten when the outermost call begins
    // and ends: the tabs whose features are not installed (what is installed does not change
    // while the call holds the registry), and the mask from which the nine tab values were last
    // written, and the module key they went to; and that the rules key KV_ESNAC\Sig was made
    // (nothing in a call removes it); and the keys the call's pending values went to, held open.
    std::optional<uint32_t> tabsWithoutFeature;
    std::optional<uint32_t> tabValuesWritten;
    std::u16string tabValuesKey;
    bool signatureKeyMade = false;
    HeldKeys pendingValueKeys;

    // Compliance-rule numbering and the gateway-entry serial counter; never reset.
    uint32_t processCounter = 0;
    uint32_t signatureCounter = 0;
    uint32_t fileCounter = 0;
    uint32_t registryCounter = 0;
    uint32_t gatewayEntryCounter = 0;

    // Copies password into the slot, cut to 127 characters; null leaves the slot as it is.
    void FillPassword(const char16_t* password);
    // Overwrites all 128 characters of the slot with zeros.
    void WipePassword();
    // The password in the slot as a string (the caller wipes its copy).
    std::u16string Password() const;
    // The password in the slot, up to its first zero, without a copy.
    std::u16string_view PasswordText() const;
    // Opens the log when none is open.
    void OpenLog();
    // Closes the log when one is open.
    void CloseLog();
    // Forgets what is known for the call in progress only.
    void ForgetCallFacts();
};

// The one session of the process.
CallSession& Session();

// Held by every exported call for its whole run, so that overlapping calls from several threads
// run one after another. Recursive: AdvancedOp "export-install" calls ExportToXml inside.
std::recursive_mutex& SessionLock();

}  // namespace kv
