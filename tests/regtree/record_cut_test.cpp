// Where a tree's records are cut for writes side by side: only where no value and no key level
// is made by both sides in a way that the order of the two would change.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/record_cut.h"

namespace {

// Leaves the data unset: the cases below differ only in keys and names.
kv::ValueRecord Record(const std::string& key, const std::string& name) {
    kv::ValueRecord record;
    record.key = key;
    record.name = name;
    record.type = REG_DWORD;
    return record;
}

// keys keys of perKey values each: "group0\value0" and on, the keys under prefix.
std::vector<kv::ValueRecord> Groups(size_t keys, size_t perKey, const std::string& prefix = "") {
    // Value numbers run on across keys, so no two records share a name: in Groups(30, 10) record
    // 150 is group15's first, value150.
    std::vector<kv::ValueRecord> records;
    for (size_t k = 0; k < keys; ++k)
        for (size_t v = 0; v < perKey; ++v)
            records.push_back(Record(prefix + "group" + std::to_string(k),
                                     "value" + std::to_string(k * perKey + v)));
    return records;
}

TEST(IndependentCut, CutsAtAKeysFirstRecordOnlyWhenTheSidesMakeNothingAlike) {
    struct Case {
        const char* what;
        std::vector<kv::ValueRecord> records;
        size_t cut;  // records.size() for none
    };
    // Takes the list by value, so plain and nested stay unchanged for the other cases.
    auto with = [](std::vector<kv::ValueRecord> records, size_t at, kv::ValueRecord record) {
        records[at] = record;
        return records;
    };
    const std::vector<kv::ValueRecord> plain = Groups(30, 10);
    const std::vector<kv::ValueRecord> nested = Groups(30, 10, "a\\");
    const std::vector<kv::ValueRecord> uneven = Groups(3, 100);
    std::vector<kv::ValueRecord> topKey = Groups(30, 10);
    for (size_t i = 0; i < 10; ++i)
        topKey[i].key.clear();
    // The cut is the index of the second side's first record, and the list's size means no cut. Of
    // 300 records the middle is 150; in uneven that falls inside group1 (100 to 199), so the cut
    // moves on to 200. A replaced record 299 sits on the second side and can clash with group0 on
    // the first. A key spelled alike on both sides is harmless, but in another case the side that
    // came first would fix its spelling. Non-ASCII text and odd backslashes rule out a cut even
    // when found on one side only.
    const Case cases[] = {
        {"30 keys of 10", plain, 150},
        {"the middle key's records stay on one side", uneven, 200},
        {"the top key's values on the first side", topKey, 150},
        {"one level made by both sides, spelled alike", nested, 150},
        {"too few", Groups(25, 10), 250},
        {"one key from the middle to the end", Groups(1, 300), 300},
        {"a value on both sides, in another case", with(plain, 299, Record("GROUP0", "VALUE0")),
         300},
        {"a value on both sides, as in the file", with(plain, 299, Record("group0", "value0")),
         300},
        {"a key on both sides in another case, other names",
         with(plain, 299, Record("Group0", "other")), 300},
        {"a key on both sides spelled alike, other names",
         with(plain, 299, Record("group0", "other")), 150},
        {"a leading level on both sides in another case",
         with(nested, 299, Record("A\\group29", "value299")), 300},
        {"a name outside ASCII", with(plain, 3, Record("group0", "v\xC3\xA9")), 300},
        {"a key outside ASCII", with(plain, 290, Record("gr\xC3\xBCpp29", "value290")), 300},
        {"a key with a doubled backslash", with(plain, 3, Record("group0\\\\x", "value3")), 300},
        {"a key with a trailing backslash", with(plain, 290, Record("group29\\", "value290")), 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kv::IndependentCut(c.records), c.cut);
    }
}

}  // namespace
