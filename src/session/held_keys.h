// Registry keys held open for the exported call in progress, by their path below
// HKEY_LOCAL_MACHINE, so that the many writes of one call into the same few keys open each key
// once. A few are held, the least recently used closed first; the call's scope closes them all
// when it begins and ends; whoever writes through one and fails closes them all and opens the
// keys again (another program may have deleted one).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_handle.h"
#include "platform/win32.h"

namespace kv {

class HeldKeys {
public:
    static constexpr size_t kMostHeld = 8;

    // The key held for path (compared as written), or null.
    HKEY Find(std::u16string_view path);
    // The same for the path parent\\subkey.
    HKEY Find(std::u16string_view parent, std::u16string_view subkey);
    // Holds key for path; the key stays open until it is the least recently used of too many,
    // or CloseAll.
    HKEY Keep(const std::u16string& path, platform::UniqueRegKey key);
    void CloseAll() { m_keys.clear(); }

private:
    struct Held {
        std::u16string path;
        platform::UniqueRegKey key;
        uint64_t used;
    };
    std::vector<Held> m_keys;
    uint64_t m_uses = 0;
};

}  // namespace kv
