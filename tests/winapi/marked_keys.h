// Keys told apart by a string value "mark": for the cases that change keys and then check which
// key a path reaches.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "registry_test_support.h"

namespace kvtest {

// Makes the key at `path` below HKEY_LOCAL_MACHINE (and what leads to it), marked `mark`.
inline void MakeMarked(const char16_t* path, const std::u16string& mark) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), u"mark", mark), ERROR_SUCCESS);
}

// Opens `path` below `from` and reads its mark: the mark, "<missing>" when the key cannot be
// opened, "<no mark>" when it has none.
inline std::u16string MarkAt(HKEY from, const char16_t* path) {
    Key key;
    LSTATUS rc = Open(from, path, KEY_READ, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return u"<missing>";
    if (rc != ERROR_SUCCESS) {
        const std::string code = std::to_string(rc);
        return u"<error " + std::u16string(code.begin(), code.end()) + u">";
    }
    DWORD type = 0;
    std::string bytes;
    if (GetBytes(key.get(), u"mark", &type, &bytes) != ERROR_SUCCESS)
        return u"<no mark>";
    return SzText(bytes);
}

// Deletes the tree at `top` and makes `leaf` again, marked "from child": what another process
// does (KVTEST_OTHER_PROCESS_BODY). 0, else the step that failed.
inline int RemakeMarked(const char16_t* top, const char16_t* leaf) {
    if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, W(top)) != ERROR_SUCCESS)
        return 1;
    Key key;
    if (Create(HKEY_LOCAL_MACHINE, leaf, &key) != ERROR_SUCCESS)
        return 2;
    return SetString(key.get(), u"mark", u"from child") == ERROR_SUCCESS ? 0 : 3;
}

}  // namespace kvtest
