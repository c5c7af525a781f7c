/*
 * Converts UTF-16 names to and from the byte strings kept in the store, and cuts subkey paths into
 * names. FoldKey, AppendFoldKey and SortKey share one encoder and differ only in the case map they
 * pass, so a change to that encoder alters both kinds of key and they stop matching rows already
 * stored.
 */
#include "registry_names.h"

#include "case_mapping.h"

namespace kvwin {

namespace {

// Each code unit indexes `map` directly, so the map must cover all 65536 values; surrogate halves
// are mapped one by one.
void AppendBigEndianKey(std::string& key, std::u16string_view name, const char16_t* map) {
    const size_t start = key.size();
    key.resize(start + name.size() * 2);
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t mapped = map[name[i]];
        key[start + 2 * i] = static_cast<char>(mapped >> 8);
        key[start + 2 * i + 1] = static_cast<char>(mapped & 0xFF);
    }
}

std::string BigEndianKey(std::u16string_view name, const char16_t* map) {
    std::string key;
    AppendBigEndianKey(key, name, map);
    return key;
}

}  // namespace

std::string NameBytes(std::u16string_view name) {
    std::string bytes;
    bytes.reserve(name.size() * 2);
    for (char16_t unit : name) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string NameFromBytes(const void* bytes, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    std::u16string name;
    name.reserve(size / 2);
    // An odd last byte is dropped: 5 bytes give 2 units.
    for (size_t i = 0; i + 1 < size; i += 2)
        name.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return name;
}

std::string FoldKey(std::u16string_view name) {
    return BigEndianKey(name, NameMap());
}

void AppendFoldKey(std::string& key, std::u16string_view name) {
    AppendBigEndianKey(key, name, NameMap());
}

std::string SortKey(std::u16string_view name) {
    return BigEndianKey(name, LowerMap());
}

size_t WideLength(const char16_t* text) {
    if (text == nullptr)
        return 0;
    size_t n = 0;
    while (text[n] != u'\0')
        ++n;
    return n;
}

// The views point into `path`, so they hold only as long as the caller's buffer does.
LSTATUS SplitKeyPath(const char16_t* path, std::vector<std::u16string_view>* names) {
    names->clear();
    std::u16string_view rest(path == nullptr ? u"" : path, WideLength(path));
    if (rest.empty())
        return ERROR_SUCCESS;
    if (rest.front() == u'\\')
        return ERROR_BAD_PATHNAME;
    size_t separators = 0;
    for (char16_t unit : rest)
        separators += unit == u'\\' ? 1 : 0;
    names->reserve(separators + 1);
    while (!rest.empty()) {
        size_t cut = rest.find(u'\\');
        std::u16string_view name = rest.substr(0, cut);
        if (!name.empty())
            names->push_back(name);
        // Without the npos case, cut + 1 would wrap to 0 and the loop would never end. For "a\"
        // cut is 1, both units go and no empty name follows.
        rest.remove_prefix(cut == std::u16string_view::npos ? rest.size() : cut + 1);
    }
    return ERROR_SUCCESS;
}

}  // namespace kvwin
