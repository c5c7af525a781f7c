/*
 * Keeps the path as one string: a push appends a backslash and a name, a pop cuts from the last
 * backslash.
 */
#include "session/element_path.h"

namespace kv {

void PushElementPath(std::optional<std::u16string>& path, const std::u16string& name) {
    if (!path)
        path.emplace();
    path->push_back(u'\\');
    path->append(name);
}

void PopElementPath(std::optional<std::u16string>& path) {
    if (!path)
        return;
    const size_t last = path->rfind(u'\\');
    if (last != std::u16string::npos)
        path->erase(last);
}

}  // namespace kv
