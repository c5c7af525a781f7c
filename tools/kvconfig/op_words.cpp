/*
 * Answers questions about operation words from one table: whether a word is known, whether it
 * imports, which check mode fits it, and which known word is nearest to a mistyped one. Lookups go
 * through Find and compare exactly, while the nearest-word search ignores letter case, so
 * "PLR_IMPORT" is unknown yet has distance 0 to "plr_import".
 */
#include "op_words.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace kvtool {

namespace {

struct OpWord {
    const char* word;
    bool imports;
    const char* mode;  // the import's mode for check; null for the other words
};

// In the order AdvancedOp tries them; compared whole, letter case significant.
constexpr OpWord kOpWords[] = {
    {kInstallerExportWord, false, nullptr},
    {kCredentialWord, false, nullptr},
    {"import_plr_list", true, "plain"},
    {"plr_import", true, "gateway"},
    {"import_plrip_config", true, "gateway-ip"},
    {"import_installer_config", true, "installer"},
    {"import_installer_config+ca", true, "installer"},
};

// Null for an unknown word; the callers test for it before they read the row.
const OpWord* Find(const std::string& word) {
    for (const OpWord& row : kOpWords)
        if (word == row.word)
            return &row;
    return nullptr;
}

char Lower(char c) {
    // tolower is undefined for negative values, which a plain char can hold for bytes above 127;
    // hence the cast.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

// Keeps a single row of the distance table. Before the inner step, row[j] is the cell above, row[j
// - 1] the cell to the left, and diagonal the above-left value saved before it was overwritten.
// "cat" and "cut" give 1, "ab" and an empty text give 2.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            size_t replace = diagonal + (Lower(a[i - 1]) == Lower(b[j - 1]) ? 0 : 1);
            row[j] = std::min({above + 1, row[j - 1] + 1, replace});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool IsOpWord(const std::string& word) {
    return Find(word) != nullptr;
}

bool IsImportWord(const std::string& word) {
    const OpWord* row = Find(word);
    return row != nullptr && row->imports;
}

const char* ImportModeOf(const std::string& word) {
    const OpWord* row = Find(word);
    // Unknown words and words that do not import also get "plain", so the result is never null.
    return row != nullptr && row->mode != nullptr ? row->mode : "plain";
}

std::string OpWordList() {
    std::string list;
    for (const OpWord& row : kOpWords)
        list += (list.empty() ? "" : ", ") + std::string(row.word);
    return list;
}

std::string NearestOpWord(const std::string& word) {
    // Always gives some word, however far away; on a tie the earlier row stays, because just a
    // smaller distance replaces it.
    const OpWord* best = &kOpWords[0];
    size_t best_distance = EditDistance(word, best->word);
    for (const OpWord& row : kOpWords) {
        size_t distance = EditDistance(word, row.word);
        if (distance < best_distance) {
            best = &row;
            best_distance = distance;
        }
    }
    return best->word;
}

}  // namespace kvtool
