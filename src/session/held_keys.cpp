#include "session/held_keys.h"

namespace kv {

HKEY HeldKeys::Find(const std::u16string& path) {
    for (Held& held : m_keys) {
        if (held.path == path) {
            held.used = ++m_uses;
            return held.key;
        }
    }
    return nullptr;
}

void HeldKeys::Keep(const std::u16string& path, HKEY key) {
    if (m_keys.size() >= kMostHeld) {
        size_t oldest = 0;
        for (size_t i = 1; i < m_keys.size(); ++i) {
            if (m_keys[i].used < m_keys[oldest].used)
                oldest = i;
        }
        RegCloseKey(m_keys[oldest].key);
        m_keys.erase(m_keys.begin() + static_cast<std::ptrdiff_t>(oldest));
    }
    m_keys.push_back(Held{path, key, ++m_uses});
}

void HeldKeys::CloseAll() {
    for (const Held& held : m_keys)
        RegCloseKey(held.key);
    m_keys.clear();
}

}  // namespace kv
