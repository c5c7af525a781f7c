/*
 * Walks two images of the same key side by side and sends the differences to a RegWriter as .reg
 * edits. WriteRegDiff starts a Differ at the top key; Changed handles a key that both images hold
 * and calls itself for shared subkeys, while Added writes out a key that only the later image has.
 * The writer and the counts are shared by the whole recursion, so the edits come out in walk
 * order, a key's own values ahead of its subkeys.
 */
#include "reg_diff.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kvtool {

namespace {

// The pointer is into data itself, so it holds only as long as that string lives unchanged.
const BYTE* Bytes(const std::string& data) {
    return reinterpret_cast<const BYTE*>(data.data());
}

// The same bytes, or two protected strings that hold the same secret.
bool SameValue(const ImageValue& a, const ImageValue& b) {
    // The same bytes under another type are a change, so the type is compared first.
    if (a.type != b.type)
        return false;
    if (a.data == b.data)
        return true;
    return a.plain && b.plain && a.plain->str() == b.plain->str();
}

class Differ {
public:
    explicit Differ(RegWriter& writer) : m_writer(writer) {}

    void Changed(const std::u16string& path, const ImageKey& before, const ImageKey& after);
    void Added(const std::u16string& path, const ImageKey& after);

    RegDiffCounts counts;

private:
    RegWriter& m_writer;
};

// Nothing is compared here, since the earlier image has no such key. The key gets its block even
// when it has no values, otherwise an empty new key would be lost.
void Differ::Added(const std::u16string& path, const ImageKey& after) {
    m_writer.Key(path);
    ++counts.keys_written;
    for (const ImageValue& value : after.values) {
        m_writer.Value(value.name, value.type, Bytes(value.data), value.data.size());
        ++counts.values_written;
    }
    for (const ImageKey& sub : after.subkeys)
        Added(path + u'\\' + sub.name, sub);
}

void Differ::Changed(const std::u16string& path, const ImageKey& before, const ImageKey& after) {
    // Both this map and writes hold pointers into the images, which must stay unchanged during the
    // walk.
    std::unordered_map<std::u16string, const ImageValue*> old_values;
    for (const ImageValue& value : before.values)
        old_values.emplace(value.name, &value);
    std::unordered_set<std::u16string> new_names;
    std::vector<const ImageValue*> writes;
    for (const ImageValue& value : after.values) {
        new_names.insert(value.name);
        auto old = old_values.find(value.name);
        if (old == old_values.end() || !SameValue(*old->second, value))
            writes.push_back(&value);
    }
    // The key's block is opened by the first value edit, so a key whose values are all the same
    // gets no block, even if its subkeys change. With one value gone and one changed it opens
    // once: keys_written rises by 1, values_deleted by 1 and values_written by 1.
    bool block_open = false;
    auto open_block = [&]() {
        if (!block_open) {
            m_writer.Key(path);
            ++counts.keys_written;
            block_open = true;
        }
    };
    for (const ImageValue& value : before.values) {
        if (new_names.count(value.name) == 0) {
            open_block();
            m_writer.DeleteValue(value.name);
            ++counts.values_deleted;
        }
    }
    for (const ImageValue* value : writes) {
        open_block();
        m_writer.Value(value->name, value->type, Bytes(value->data), value->data.size());
        ++counts.values_written;
    }

    std::unordered_map<std::u16string, const ImageKey*> old_keys;
    for (const ImageKey& sub : before.subkeys)
        old_keys.emplace(sub.name, &sub);
    std::unordered_set<std::u16string> new_keys;
    for (const ImageKey& sub : after.subkeys)
        new_keys.insert(sub.name);
    // Deletions go first because the registry ignores letter case: for Foo renamed to foo, a
    // deletion after the write would remove the new key. A deleted subkey counts as one, whatever
    // lies below it.
    for (const ImageKey& sub : before.subkeys) {
        if (new_keys.count(sub.name) == 0) {
            m_writer.DeleteKey(path + u'\\' + sub.name);
            ++counts.keys_deleted;
        }
    }
    for (const ImageKey& sub : after.subkeys) {
        auto old = old_keys.find(sub.name);
        if (old == old_keys.end())
            Added(path + u'\\' + sub.name, sub);
        else
            Changed(path + u'\\' + sub.name, *old->second, sub);
    }
}

}  // namespace

RegDiffCounts WriteRegDiff(const std::u16string& full_path, const ImageKey& before,
                           const ImageKey& after, RegWriter& writer) {
    Differ differ(writer);
    differ.Changed(full_path, before, after);
    return differ.counts;
}

}  // namespace kvtool
