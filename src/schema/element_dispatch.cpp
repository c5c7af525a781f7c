/*
 * Finds the dispatch row of an element by searching its path, letter case ignored, for texts built
 * from the table's name patterns. DispatchPatterns joins those names once, and FindDispatchRow
 * walks the rows in table order, filtering by mode before Found tests each pattern.
 * InEndpointControlSection is a separate test that FindDispatchRow does not make itself.
 */
#include "schema/element_dispatch.h"

#include <array>

#include "platform/win32.h"

namespace kv {

namespace {

// The text a pattern stands for: a backslash before each name. Empty for an unused slot.
std::u16string PatternText(const PathPattern& pattern) {
    std::u16string text;
    for (size_t i = 0; i < PartCount(pattern); ++i) {
        text.push_back(u'\\');
        text.append(pattern.parts[i]);
    }
    return text;
}

constexpr size_t kDispatchRows = sizeof(kDispatchTable) / sizeof(kDispatchTable[0]);
using RowPatterns = std::array<std::u16string, 4>;

// The patterns of every dispatch row, formed once rather than for every element.
const std::array<RowPatterns, kDispatchRows>& DispatchPatterns() {
    // Indexed exactly like kDispatchTable, so a row and its texts share one index.
    static const std::array<RowPatterns, kDispatchRows> patterns = [] {
        std::array<RowPatterns, kDispatchRows> out;
        for (size_t row = 0; row < kDispatchRows; ++row) {
            for (size_t i = 0; i < 4; ++i)
                out[row][i] = PatternText(kDispatchTable[row].patterns[i]);
        }
        return out;
    }();
    return patterns;
}

const char16_t* Search(const std::u16string& path, const std::u16string& pattern) {
    return StrStrIW(path.c_str(), pattern.c_str());
}

// The tail has the pattern's length, so a match there is the whole tail.
bool EndsWith(const std::u16string& path, const std::u16string& pattern) {
    if (pattern.size() > path.size())
        return false;
    const char16_t* tail = path.c_str() + (path.size() - pattern.size());
    // Searching the whole path would return the first match, which in \enabled\x\enabled is not
    // the one at the end.
    return StrStrIW(tail, pattern.c_str()) == tail;
}

bool Found(const std::u16string& path, const std::u16string& pattern, Place place) {
    if (pattern.empty())
        return false;
    // Only the start of a name is anchored, by its backslash: \vdom is also found in \vdom\x and
    // \vdom2.
    return place == Place::PathEnd ? EndsWith(path, pattern) : Search(path, pattern) != nullptr;
}

}  // namespace

bool InEndpointControlSection(const std::u16string& path) {
    static const std::u16string partial = PatternText(Names(kConfigurationRoot, kPartialSection));
    static const std::u16string section = PatternText(Names(kConfigurationRoot, kSectionElement));
    return Search(path, partial) == nullptr && Search(path, section) != nullptr;
}

const DispatchRow* FindDispatchRow(const std::u16string& path, const ImportModes* modes) {
    const std::array<RowPatterns, kDispatchRows>& patterns = DispatchPatterns();
    // Order matters: a path ending in \enabled takes the first row even below \edr_collector.
    for (size_t index = 0; index < kDispatchRows; ++index) {
        const DispatchRow& row = kDispatchTable[index];
        // A row barred by its mode does not end the search; a later row may still match.
        if (modes != nullptr && !ModeAllows(row.mode, *modes))
            continue;
        for (const std::u16string& pattern : patterns[index]) {
            if (Found(path, pattern, row.place))
                return &row;
        }
    }
    return nullptr;
}

}  // namespace kv
