// Opening, creating, closing and removing keys.
#include "unique_key.h"
#include "utilsdll.h"

namespace utilsdll {

// Every key handed out can be read and written: the module writes through the keys it opens.
constexpr REGSAM kReadWrite = KEY_READ | KEY_WRITE;

UniqueKey OpenKey(HKEY root, const WCHAR* path, REGSAM rights) {
    UniqueKey key;
    if (root == nullptr || RegOpenKeyExW(root, path, 0, rights, key.Put()) != ERROR_SUCCESS)
        key.Reset();
    return key;
}

}  // namespace utilsdll

using utilsdll::kReadWrite;

extern "C" {

HKEY reg_openkeyW(HKEY root, const WCHAR* path) {
    return utilsdll::OpenKey(root, path, kReadWrite).Release();
}

HKEY reg_createkeyW(HKEY root, const WCHAR* path) {
    if (root == nullptr)
        return nullptr;
    utilsdll::UniqueKey key;
    if (RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, kReadWrite, nullptr,
                        key.Put(), nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key.Release();
}

void reg_closekeyW(HKEY key) {
    if (key != nullptr)
        RegCloseKey(key);
}

// Deletes the key at path with every value and subkey below it. An empty path is refused: it
// would empty root itself. TRUE only when a key was removed.
BOOL reg_removesubkeyrecursiveW(HKEY root, const WCHAR* path) {
    if (root == nullptr || path == nullptr || path[0] == 0)
        return FALSE;
    return SHDeleteKeyW(root, path) == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // extern "C"
