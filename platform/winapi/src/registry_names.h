// How registry names are kept in the store: the name as written (UTF-16LE bytes), its comparison
// key (upper-cased by NameUnit, so that names match without regard to case) and its ordering key
// (lower-cased, the order in which keys and values are enumerated). Both keys are big-endian
// UTF-16, so that comparing their bytes compares code units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "winapi/winapi.h"

namespace kvwin {

std::string NameBytes(std::u16string_view name);
std::u16string NameFromBytes(const void* bytes, size_t size);
std::string FoldKey(std::u16string_view name);
// FoldKey(name) appended to key (two bytes per unit).
void AppendFoldKey(std::string& key, std::u16string_view name);
std::string SortKey(std::u16string_view name);

// Length of a null-terminated wide string; 0 for null.
size_t WideLength(const char16_t* text);

// Splits a subkey path ("a\b\c") into its names. Null or empty: no names (the key itself).
// A leading backslash is ERROR_BAD_PATHNAME; empty names inside or at the end ("a\\b", "a\")
// are passed over, as the registry does. ".." is an ordinary name.
LSTATUS SplitKeyPath(const char16_t* path, std::vector<std::u16string_view>* names);

}  // namespace kvwin
