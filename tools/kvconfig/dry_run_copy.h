// The registry a dry run's import runs on: a private copy of what the import can change,
// selected for this process's registry calls, with the library's log and change notice kept
// from the real ones, and removed again whatever happens. Linux: a copy of the registry store
// in a private folder. Windows: a scratch key holding a copy of the client's keys, which
// HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are mapped to (RegOverridePredefKey).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tool.h"

namespace kvtool {

// A root of the copy that the dry run compares before and after the import.
struct DryRunRoot {
    HKEY key;             // the copy's root, open while the copy is selected
    std::u16string name;  // the root's name in the .reg file ("HKEY_LOCAL_MACHINE")
    // Empty: the whole root is compared. Else the one key path below the root that is (the
    // copy holds and shows nothing else of the root).
    std::u16string compared;
};

class DryRunCopy {
public:
    DryRunCopy();
    // Selects the registry again and removes the copy, if Restore did not.
    ~DryRunCopy();
    DryRunCopy(const DryRunCopy&) = delete;
    DryRunCopy& operator=(const DryRunCopy&) = delete;

    // Makes the copy and selects it: the library's registry calls land in it, its notice
    // reaches no service and its log lines stay out of the real log. 0, or the exit status
    // of the failure it printed (nothing selected then).
    int Select(Tool& tool);
    // The roots to compare; valid while the copy is selected.
    const std::vector<DryRunRoot>& Roots() const { return m_roots; }
    // Selects the registry again and removes the copy. 0, or the status of the failure printed.
    int Restore(Tool& tool);

private:
    struct State;  // one form per OS
    std::unique_ptr<State> m_state;
    std::vector<DryRunRoot> m_roots;
};

}  // namespace kvtool
