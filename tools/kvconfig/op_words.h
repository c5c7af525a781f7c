// The operation words of AdvancedOp as the tool knows them: which ones import a file, and the
// known word nearest to a mistyped one.
#pragma once

#include <cstddef>
#include <string>

namespace kvtool {

// The operation that exports into the file its text names.
constexpr char kInstallerExportWord[] = "export-install";
// The operation whose text holds a user's credentials: read from a file, never an argument.
constexpr char kCredentialWord[] = "save_credentials";

bool IsOpWord(const std::string& word);
// The words whose work is an import of the configuration file their text names.
bool IsImportWord(const std::string& word);

// The mode of check (check.h) that matches the import of an import word.
const char* ImportModeOf(const std::string& word);

// Every word, "a, b, c" in the library's order.
std::string OpWordList();

// The Levenshtein distance of a and b, letter case ignored.
size_t EditDistance(const std::string& a, const std::string& b);

// The known word fewest edits away from word (letter case ignored).
std::string NearestOpWord(const std::string& word);

}  // namespace kvtool
