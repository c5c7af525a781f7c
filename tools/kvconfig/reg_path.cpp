/*
 * Turns the text of a registry path into a root handle and the path below it, and back into its
 * long form. ParseRegPath looks up the first name in a table of roots and tells a usable root from
 * a known but unsupported one and from no root at all. ParseKeyArgument builds on it for command
 * arguments: it supplies a default root and cleans or refuses stray backslashes. RootName and
 * FullPath go the other way and always give the long root name.
 */
#include "reg_path.h"

#include <optional>

#include "utf.h"

namespace kvtool {

namespace {

struct RootRow {
    const char16_t* name;
    HKEY root;  // null: a root that the tool does not write
};

// The names must be in capitals, because SameNoCase raises only the text it compares. Unsupported
// roots are listed so that they are refused and not taken for a key name below HKEY_LOCAL_MACHINE.
const RootRow kRoots[] = {
    {u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {u"HKLM", HKEY_LOCAL_MACHINE},
    {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {u"HKCU", HKEY_CURRENT_USER},
    {u"HKEY_CLASSES_ROOT", nullptr},
    {u"HKCR", nullptr},
    {u"HKEY_USERS", nullptr},
    {u"HKU", nullptr},
    {u"HKEY_CURRENT_CONFIG", nullptr},
    {u"HKCC", nullptr},
    {u"HKEY_DYN_DATA", nullptr},
    {u"HKEY_PERFORMANCE_DATA", nullptr},
};

// Covers ASCII letters only, which is enough for the root names.
char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

// Compares the first length characters of text, so length must not exceed its size. Both sides
// must end together: HKL stops at 3 while HKLM still has its M, so they differ.
bool SameNoCase(const std::u16string& text, size_t length, const char16_t* name) {
    size_t i = 0;
    for (; i < length && name[i] != u'\0'; ++i)
        if (Upper(text[i]) != name[i])
            return false;
    return i == length && name[i] == u'\0';
}

}  // namespace

// path is written only for kSupported. HKLM\software\x splits at 4 and leaves software\x below;
// HKLM alone leaves an empty path, the root itself.
RootMatch ParseRegPath(const std::u16string& full, RegPath& path) {
    size_t split = full.find(u'\\');
    size_t length = split == std::u16string::npos ? full.size() : split;
    for (const RootRow& row : kRoots) {
        if (!SameNoCase(full, length, row.name))
            continue;
        if (row.root == nullptr)
            return RootMatch::kUnsupported;
        path.root = row.root;
        path.below = split == std::u16string::npos ? std::u16string() : full.substr(split + 1);
        return RootMatch::kSupported;
    }
    return RootMatch::kNone;
}

bool ParseKeyArgument(const std::string& utf8, RegPath& path, std::string& error) {
    std::optional<std::u16string> text = DecodeUtf8(utf8);
    if (!text) {
        error = "the key argument is not UTF-8 text";
        return false;
    }
    switch (ParseRegPath(*text, path)) {
        case RootMatch::kSupported:
            break;
        case RootMatch::kUnsupported:
            error = "the key " + utf8 + " is outside HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER";
            return false;
        case RootMatch::kNone:
            // ParseRegPath has left path untouched here, so both fields are set, and the whole
            // text becomes the path below the root.
            path.root = HKEY_LOCAL_MACHINE;
            path.below = *text;
            break;
    }
    // Done before the test for empty names, so that a trailing backslash, even a doubled one, is
    // dropped and not refused.
    while (!path.below.empty() && path.below.back() == u'\\')
        path.below.pop_back();
    // With two backslashes after HKLM the split takes the first and the second is left in front,
    // so the front test catches what the search for a doubled one would miss.
    if (!path.below.empty() && (path.below.front() == u'\\' ||
                                path.below.find(u"\\\\") != std::u16string::npos)) {
        error = "the key " + utf8 + " has an empty key name in it (a leading or doubled backslash)";
        return false;
    }
    return true;
}

// Every handle except HKEY_CURRENT_USER gets the name of the local machine root, so pass only a
// root that ParseRegPath supports.
std::u16string RootName(HKEY root) {
    return root == HKEY_CURRENT_USER ? u"HKEY_CURRENT_USER" : u"HKEY_LOCAL_MACHINE";
}

std::u16string FullPath(const RegPath& path) {
    std::u16string full = RootName(path.root);
    if (!path.below.empty()) {
        full += u'\\';
        full += path.below;
    }
    return full;
}

}  // namespace kvtool
