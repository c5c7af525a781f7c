// Visiting a key and every key below it, parents before children.
#include <string>
#include <vector>

#include "unique_key.h"
#include "utf8.h"
#include "utilsdll.h"

namespace {

using utilsdll::UniqueKey;

// Longest key name the registry allows is 255 characters; the buffer grows if a longer one
// ever turns up.
constexpr DWORD kNameCapacity = 256;

struct Frame {
    HKEY key;  // borrowed for the start key, owned (by `owned`) below it
    UniqueKey owned;
    std::u16string path;
    DWORD next = 0;  // index of the next subkey to visit
};

// The name of subkey index of key; false when there is none.
bool SubkeyName(HKEY key, DWORD index, std::vector<WCHAR>& buffer, std::u16string& name) {
    for (;;) {
        DWORD cch = static_cast<DWORD>(buffer.size());
        LSTATUS rc =
            RegEnumKeyExW(key, index, buffer.data(), &cch, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS && cch < buffer.size()) {
            name.assign(buffer.data(), cch);
            return true;
        }
        if (rc != ERROR_MORE_DATA && !(rc == ERROR_SUCCESS && cch >= buffer.size()))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

UniqueKey OpenSubkey(HKEY parent, const std::u16string& name) {
    UniqueKey key = utilsdll::OpenKey(parent, name.c_str(), KEY_READ | KEY_WRITE);
    if (!key)
        key = utilsdll::OpenKey(parent, name.c_str(), KEY_READ);
    return key;
}

}  // namespace

extern "C" {

// Depth first: the callback sees the start key with path, then each subkey as path, a
// backslash and the names from the start key down (an empty start path gives the names
// alone). A subkey that cannot be opened is passed over with everything below it. TRUE when
// the whole tree was visited; FALSE when the callback stopped the walk or the arguments are
// missing.
BOOL reg_walk2W(HKEY key, const WCHAR* path, reg_walk_callback callback, void* context) {
    if (key == nullptr || callback == nullptr)
        return FALSE;
    std::u16string start = path != nullptr ? std::u16string(path) : std::u16string();
    if (!callback(key, start.c_str(), context))
        return FALSE;

    std::vector<Frame> stack;
    stack.push_back(Frame{key, UniqueKey(), std::move(start)});
    std::vector<WCHAR> buffer(kNameCapacity);
    std::u16string name;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (!SubkeyName(top.key, top.next++, buffer, name)) {
            stack.pop_back();
            continue;
        }
        UniqueKey child = OpenSubkey(top.key, name);
        if (!child)
            continue;
        std::u16string child_path = top.path;
        if (!child_path.empty())
            child_path += u'\\';
        child_path += name;
        if (!callback(child.Get(), child_path.c_str(), context))
            return FALSE;
        HKEY handle = child.Get();
        stack.push_back(Frame{handle, std::move(child), std::move(child_path)});
    }
    return TRUE;
}

}  // extern "C"
