/*
 * Reads keys of the registry in one state as far as the platform allows, by running a caller's
 * walk inside a read transaction and repeating it when keys changed or vanished under it. On
 * Windows ReadWalk finds such changes by comparing the last write times of the noted keys;
 * elsewhere the transaction itself keeps them out. ReadKeyInOneState opens the top key for the
 * walk, and ReadFailed turns a failed outcome into a sentence and an exit status.
 */
#include "consistent_read.h"

#include <chrono>
#include <thread>

#include "exit_status.h"
#include "registry_status.h"
#include "platform/registry_transaction.h"
#include "reg_path.h"
#include "registry_key.h"
#include "utf.h"
#include "wide.h"

namespace kvtool {

#ifdef _WIN32

namespace {

bool LastWriteTime(HKEY key, FILETIME& written) {
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, &written) == ERROR_SUCCESS;
}

}  // namespace

// Has to come before the key's content is read: a change made between reading and noting would
// pass for the state that was read. A time that cannot be had makes Unchanged false for this walk.
void ReadWalk::Note(HKEY key, const std::u16string& full_path) {
    Seen seen{full_path, FILETIME{}};
    if (!LastWriteTime(key, seen.written))
        m_unknown = true;
    m_seen.push_back(std::move(seen));
}

// Opens the keys again by path, not through the walk's handles, so a key deleted since then fails
// to open and counts as changed.
bool ReadWalk::Unchanged() const {
    if (m_unknown)
        return false;
    for (const Seen& seen : m_seen) {
        RegPath path;
        if (ParseRegPath(seen.path, path) != RootMatch::kSupported)
            return false;
        RegistryKey key;
        FILETIME now{};
        if (RegOpenKeyExW(path.root, WinText(path.below), 0, KEY_READ, key.Put()) !=
                ERROR_SUCCESS ||
            !LastWriteTime(key.Get(), now) || now.dwLowDateTime != seen.written.dwLowDateTime ||
            now.dwHighDateTime != seen.written.dwHighDateTime)
            return false;
    }
    return true;
}

#else

void ReadWalk::Note(HKEY, const std::u16string&) {}

bool ReadWalk::Unchanged() const {
    return true;  // inside the read transaction nothing changes
}

#endif

// walk can run several times, so it must start its output afresh on each call. The new ReadWalk
// per run drops the times of the run before.
WalkOutcome ReadOneState(const std::function<LSTATUS(ReadWalk&)>& walk, LSTATUS& status) {
    platform::RegistryReadTransaction transaction;
    status = transaction.Status();
    if (status != ERROR_SUCCESS)
        return WalkOutcome::kNoLock;
    // At most kMaxWalkRestarts + 1 walks. On the last one every branch returns, so the loop needs
    // no condition; the pauses between walks are 10, 20, 40 ms and so on.
    for (int restarts = 0;; ++restarts) {
        ReadWalk noted;
        status = walk(noted);
        const bool last = restarts == kMaxWalkRestarts;
        if (status == ERROR_KEY_DELETED) {
            if (last)
                return WalkOutcome::kKeptChanging;
        } else if (status != ERROR_SUCCESS) {
            return WalkOutcome::kFailed;
        } else if (last || noted.Unchanged()) {
            // The last walk is taken when it could read every key, changed or not: a registry
            // that writers never leave alone is read as they leave it, as regedit reads it.
            return WalkOutcome::kRead;
        }
        // A short pause before the next walk, growing, so that a writer half-way can finish.
        std::this_thread::sleep_for(std::chrono::milliseconds(10 << restarts));
    }
}

// A listed name that no longer opens was deleted in between. The changed code makes ReadOneState
// walk again, where "not found" would end it as kFailed.
LSTATUS OpenListedSubkey(HKEY parent, const std::u16string& name, HKEY* key) {
    LSTATUS status = RegOpenKeyExW(parent, WinText(name), 0, KEY_READ, key);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : status;
}

KeyRead ReadKeyInOneState(
    const RegPath& path, const std::u16string& full_path,
    const std::function<LSTATUS(ReadWalk&, HKEY, std::u16string& failed_key)>& read) {
    KeyRead result;
    result.outcome = ReadOneState(
        [&](ReadWalk& walk) {
            RegistryKey key;
            const LSTATUS opened =
                RegOpenKeyExW(path.root, WinText(path.below), 0, KEY_READ, key.Put());
            // Set anew by each walk and from the top key alone: one deleted between two walks is
            // reported as missing, a lost subkey is not.
            result.missing_key = opened == ERROR_FILE_NOT_FOUND;
            if (opened != ERROR_SUCCESS) {
                result.failed_key = full_path;
                return opened;
            }
            return read(walk, key.Get(), result.failed_key);
        },
        result.status);
    return result;
}

int ReadFailed(Tool& tool, const KeyRead& read, const std::string& missing_sentence,
               const std::string& full_path) {
    switch (read.outcome) {
        case WalkOutcome::kFailed:
            if (read.missing_key)
                return tool.Fail(kExitNoInput, missing_sentence);
            return tool.Fail(kExitIoError, "cannot read the key " + EncodeUtf8(read.failed_key) +
                                               ": " + RegistryStatusText(read.status));
        case WalkOutcome::kNoLock:
            return tool.Fail(kExitIoError,
                             "cannot start a read transaction on the registry store to read " +
                                 full_path + ": " + RegistryStatusText(read.status));
        case WalkOutcome::kKeptChanging:
        case WalkOutcome::kRead:
            break;
    }
    return tool.Fail(kExitIoError, "keys below " + full_path + " went away while they were read, " +
                                       std::to_string(kMaxWalkRestarts + 1) +
                                       " times in a row (another program is deleting them); "
                                       "nothing was printed");
}

}  // namespace kvtool
