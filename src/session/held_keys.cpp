/*
 * Keeps a small list of open registry keys and finds them by path. Each hit or insertion stamps
 * the entry from a rising counter, so the lowest stamp marks the key to close when the list is
 * full. Returned handles still belong to the list; callers must not close them.
 */
#include "session/held_keys.h"

#include <cstring>
#include <utility>

namespace kv {

namespace {

// Paths of one call share long beginnings: compared as bytes, not unit by unit.
bool SameUnits(const char16_t* a, const char16_t* b, size_t count) {
    return std::memcmp(a, b, count * sizeof(char16_t)) == 0;
}

}  // namespace

HKEY HeldKeys::Find(std::u16string_view path) {
    for (Held& held : m_keys) {
        if (held.path.size() == path.size() &&
            SameUnits(held.path.data(), path.data(), path.size())) {
            held.used = ++m_uses;
            return held.key.Get();
        }
    }
    return nullptr;
}

HKEY HeldKeys::Find(std::u16string_view parent, std::u16string_view subkey) {
    // Compares piecewise to avoid building the joined string; the size test comes first, so no
    // comparison reads past the held path.
    const size_t size = parent.size() + 1 + subkey.size();
    for (Held& held : m_keys) {
        if (held.path.size() == size && SameUnits(held.path.data(), parent.data(), parent.size()) &&
            held.path[parent.size()] == u'\\' &&
            SameUnits(held.path.data() + parent.size() + 1, subkey.data(), subkey.size())) {
            held.used = ++m_uses;
            return held.key.Get();
        }
    }
    return nullptr;
}

HKEY HeldKeys::Keep(const std::u16string& path, platform::UniqueRegKey key) {
    // Makes room before adding, so the list never exceeds kMostHeld.
    if (m_keys.size() >= kMostHeld) {
        size_t oldest = 0;
        for (size_t i = 1; i < m_keys.size(); ++i) {
            if (m_keys[i].used < m_keys[oldest].used)
                oldest = i;
        }
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    // Read before the move, which hands ownership to the list entry.
    const HKEY held = key.Get();
    m_keys.push_back(Held{path, std::move(key), ++m_uses});
    return held;
}

}  // namespace kv
