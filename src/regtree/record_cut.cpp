#include "regtree/record_cut.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kv {

namespace {

// The text ASCII upper-cased, closed by a zero, onto out. False when it holds a character
// outside ASCII.
bool AppendFolded(std::string_view text, std::string& out) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    out.push_back('\0');
    return true;
}

// The folded key text and name of a record: equal for two records exactly when they name the
// same registry value. False when that cannot be told this way.
bool ValueIdentity(const ValueRecord& record, std::string& identity) {
    identity.clear();
    return (record.key.empty() || IsPlainKeyPath(record.key)) &&
           AppendFolded(record.key, identity) && AppendFolded(record.name, identity);
}

// Calls level(folded, spelled) for every level of the key path, from the first.
template <typename Level>
bool ForEachLevel(std::string_view key, std::string& folded, Level&& level) {
    size_t end = 0;
    while (end < key.size()) {
        end = key.find('\\', end + 1);
        if (end == std::string_view::npos)
            end = key.size();
        const std::string_view spelled = key.substr(0, end);
        folded.clear();
        if (!AppendFolded(spelled, folded) || !level(folded, spelled))
            return false;
    }
    return true;
}

}  // namespace

size_t IndependentCut(const std::vector<ValueRecord>& records) {
    const size_t count = records.size();
    if (count < kFewestRecordsToCut)
        return count;
    size_t cut = count / 2;
    while (cut < count && records[cut].key == records[cut - 1].key)
        ++cut;
    if (cut == count)
        return count;
    // What the side before the cut makes: the values it writes, and each level of the keys it
    // names (folded) with the spelling that the level's key is made with.
    std::unordered_set<std::string> values;
    std::unordered_map<std::string, std::string_view> levels;
    values.reserve(cut);
    std::string identity;
    std::string folded;
    const std::string* lastKey = nullptr;
    for (size_t i = 0; i < cut; ++i) {
        const ValueRecord& record = records[i];
        if (!ValueIdentity(record, identity))
            return count;
        values.insert(identity);
        if (lastKey != nullptr && record.key == *lastKey)
            continue;
        lastKey = &record.key;
        // The first spelling of a level is the one its key is made with.
        ForEachLevel(record.key, folded, [&](const std::string& f, std::string_view spelled) {
            levels.emplace(f, spelled);
            return true;
        });
    }
    lastKey = nullptr;
    for (size_t i = cut; i < count; ++i) {
        const ValueRecord& record = records[i];
        if (!ValueIdentity(record, identity) || values.count(identity) != 0)
            return count;
        if (lastKey != nullptr && record.key == *lastKey)
            continue;
        lastKey = &record.key;
        // A level both sides make is spelled alike on both, so that whichever side makes it
        // first, its name is the one the first record in the file gives it.
        const bool alike =
            ForEachLevel(record.key, folded, [&](const std::string& f, std::string_view spelled) {
                const auto found = levels.find(f);
                return found == levels.end() || found->second == spelled;
            });
        if (!alike)
            return count;
    }
    return cut;
}

}  // namespace kv
