// One read of the registry by the tool's readers (reg export, reg query): what they print is one
// state the registry was in, whole. On Linux the walk runs inside one read transaction of the
// store: a writer that commits meanwhile waits for it (the store's busy timeout), so no key goes
// away under it. On Windows, where the registry has no read transaction, the walk notes every key
// it reads with its last write time; when a key went away under it, or one that it read changed
// before it ended, the walk starts again from the top, after a short pause, at most
// kMaxWalkRestarts times. The last walk is taken if it read every key; if a key went away under
// that one too, the read fails (kKeptChanging).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "reg_path.h"
#include "tool.h"

namespace kvtool {

constexpr int kMaxWalkRestarts = 6;  // pauses of 10 to 320 ms between: 0.63 s in all

class ReadWalk {
public:
    // Notes key, just opened at full_path ("HKEY_LOCAL_MACHINE\..."), before its values and
    // subkeys are read.
    void Note(HKEY key, const std::u16string& full_path);
    // Whether every noted key is still there as it was when it was noted (always on Linux).
    bool Unchanged() const;

private:
#ifdef _WIN32
    struct Seen {
        std::u16string path;
        FILETIME written;
    };
    std::vector<Seen> m_seen;
    bool m_unknown = false;  // a key whose last write time could not be read
#endif
};

enum class WalkOutcome {
    kRead,          // walk returned ERROR_SUCCESS on one state
    kFailed,        // walk failed with another status, in status
    kKeptChanging,  // keys went away under every one of the walks
    kNoLock,        // the store's read transaction could not open, why in status
};

// Runs walk (which keeps what it reads in memory only and starts afresh at each call) until it
// has read one state whole. walk returns ERROR_KEY_DELETED when a key it listed or held went away
// under it (see OpenListedSubkey).
WalkOutcome ReadOneState(const std::function<LSTATUS(ReadWalk&)>& walk, LSTATUS& status);

// Opens the subkey name of parent that parent's enumeration just listed, for reading: a key that
// is not there (any more) is ERROR_KEY_DELETED.
LSTATUS OpenListedSubkey(HKEY parent, const std::u16string& name, HKEY* key);

// What one read of a key and what is below it came to.
struct KeyRead {
    WalkOutcome outcome = WalkOutcome::kRead;
    LSTATUS status = ERROR_SUCCESS;
    bool missing_key = false;   // the top key does not exist
    std::u16string failed_key;  // the key that could not be read
};

// Reads the key at path (full_path its "HKEY_LOCAL_MACHINE\..." name) in one state: each walk
// opens the key afresh and hands it to read, which reads it and what is below it, keeps what it
// read in memory only, and names in failed_key the key it could not read.
KeyRead ReadKeyInOneState(
    const RegPath& path, const std::u16string& full_path,
    const std::function<LSTATUS(ReadWalk&, HKEY, std::u16string& failed_key)>& read);

// Prints why a read that did not end in kRead failed and returns the exit status: 66 with
// missing_sentence when the top key does not exist, else 74 naming the key that could not be
// read, or why the read could not be made whole.
int ReadFailed(Tool& tool, const KeyRead& read, const std::string& missing_sentence,
               const std::string& full_path);

}  // namespace kvtool
