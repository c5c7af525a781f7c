#include "session/held_keys.h"

#include <utility>

namespace kv {

HKEY HeldKeys::Find(const std::u16string& path) {
    for (Held& held : m_keys) {
        if (held.path == path) {
            held.used = ++m_uses;
            return held.key.Get();
        }
    }
    return nullptr;
}

HKEY HeldKeys::Keep(const std::u16string& path, platform::UniqueRegKey key) {
    if (m_keys.size() >= kMostHeld) {
        size_t oldest = 0;
        for (size_t i = 1; i < m_keys.size(); ++i) {
            if (m_keys[i].used < m_keys[oldest].used)
                oldest = i;
        }
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    const HKEY held = key.Get();
    m_keys.push_back(Held{path, std::move(key), ++m_uses});
    return held;
}

}  // namespace kv
