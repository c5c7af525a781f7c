// The registry helpers over a scratch store: keys, typed values, listing, removal and walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

// Checks the reg_ functions of the utility library against the key named here, which the fixture
// opens before a test and closes after it. Writing and reading are tested apart where the stored
// form matters: what a library setter wrote is inspected with the plain Windows registry calls,
// and data that no library setter would write is planted with those calls and read back through
// the library. Handles and buffers go into small owners, because a failing ASSERT returns from the
// test body at once and would otherwise skip their release. The walk tests hand the library a
// callback with a record as its context, then compare the order, paths and handles collected
// there.
constexpr const char16_t* kBase = u"software\\Quillmar\\Tallowin\\KV_TEST";

// A key handle from the library, closed at the end of the test.
struct Key {
    // Null when the open or create failed; tests look at this before using the key.
    HKEY h;
    explicit Key(HKEY key) : h(key) {}
    // Runs for a null handle too, which reg_closekeyW accepts.
    ~Key() { reg_closekeyW(h); }
    // Copying is ruled out because two owners would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// A buffer from the library, released with reg_free.
template <typename T>
struct Out {
    // Passed by address to a getter. Use a fresh Out for a second read, since overwriting p would
    // lose the first buffer.
    T* p = nullptr;
    ~Out() { reg_free(p); }
};

class RegistryTest : public kvtest::StoreTest {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may take base as open.
    void SetUp() override {
        base = reg_createkeyW(HKEY_LOCAL_MACHINE, kBase);
        ASSERT_NE(base, nullptr);
    }
    // gtest calls this even after SetUp failed, and base is null then.
    void TearDown() override { reg_closekeyW(base); }

    // Stores the bytes with exactly the given type and length, with no terminator added. The
    // ASSERT leaves only this helper, so after a failure the calling test goes on.
    void SetRaw(const char16_t* name, DWORD type, const void* data, DWORD bytes) {
        ASSERT_EQ(RegSetValueExW(base, name, 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
    }
    // Asks for the size first, then reads into a vector of that size. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::vector<uint8_t> GetRaw(const char16_t* name, DWORD* type = nullptr) {
        DWORD t = 0, size = 0;
        EXPECT_EQ(RegQueryValueExW(base, name, nullptr, &t, nullptr, &size), ERROR_SUCCESS);
        std::vector<uint8_t> data(size);
        EXPECT_EQ(RegQueryValueExW(base, name, nullptr, &t, data.data(), &size), ERROR_SUCCESS);
        if (type != nullptr)
            *type = t;
        return data;
    }

    HKEY base = nullptr;
};

TEST_F(RegistryTest, OpenFailsForMissingKeysAndCreateMakesThem) {
    EXPECT_EQ(reg_openkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_NONE"), nullptr);
    // Neither KV_NONE nor a exists yet, so one call has to make the whole chain.
    Key made(reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_NONE\\a\\b"));
    ASSERT_NE(made.h, nullptr);
    // The path differs in letter case from the one created. The number written through this handle
    // and read through made shows that both are the same key.
    Key opened(reg_openkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_NONE\\A\\B"));
    ASSERT_NE(opened.h, nullptr);
    // Opened keys can be written.
    EXPECT_TRUE(reg_setDWORDW(opened.h, u"n", 7));
    DWORD n = 0;
    EXPECT_TRUE(reg_getDWORDW(made.h, u"n", &n));
    EXPECT_EQ(n, 7u);
    // Relative to an open key.
    Key child(reg_openkeyW(made.h, nullptr));
    // A null subkey name opens the key itself again, as a handle of its own to be closed
    // separately.
    EXPECT_NE(child.h, nullptr);
    reg_closekeyW(nullptr);  // harmless
}

TEST_F(RegistryTest, StringIsStoredWithItsTerminatorAndReadBack) {
    ASSERT_TRUE(reg_setstringW(base, u"s", u"h\u00e9llo \U0001F600"));
    DWORD type = 0;
    std::vector<uint8_t> raw = GetRaw(u"s", &type);
    EXPECT_EQ(type, REG_SZ);
    std::u16string expect = u"h\u00e9llo \U0001F600";
    // The text is 8 UTF-16 units, as the last character takes a surrogate pair; with the
    // terminator that is 9 units, or 18 bytes.
    ASSERT_EQ(raw.size(), (expect.size() + 1) * 2);
    EXPECT_EQ(raw[raw.size() - 1], 0);
    EXPECT_EQ(raw[raw.size() - 2], 0);
    EXPECT_EQ(raw[2], 0xE9);  // little-endian
    EXPECT_EQ(raw[3], 0x00);

    Out<WCHAR> text;
    ASSERT_TRUE(reg_getstringW(base, u"s", &text.p, 0));
    EXPECT_EQ(std::u16string(text.p), expect);

    ASSERT_TRUE(reg_setstringW(base, u"empty", u""));
    Out<WCHAR> empty;
    ASSERT_TRUE(reg_getstringW(base, u"empty", &empty.p, 0));
    EXPECT_EQ(std::u16string(empty.p), u"");
    // Null is refused although the empty string just above is a valid value.
    EXPECT_FALSE(reg_setstringW(base, u"null", nullptr));
}

// Data written by others need not be terminated, may have an odd byte count, or may be an
// expandable string; the text handed out always ends.
TEST_F(RegistryTest, StringWithoutTerminatorIsReadTerminated) {
    // In the odd case five bytes hold two whole units, so the lone byte of c is dropped and ab
    // remains. In the embedded case the text ends at the first zero unit, although b is stored
    // after it.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::vector<uint8_t> data;
        std::u16string text;
    } cases[] = {
        {u"unterminated", REG_SZ, {'a', 0, 'b', 0, 'c', 0}, u"abc"},
        {u"odd", REG_SZ, {'a', 0, 'b', 0, 'c'}, u"ab"},
        {u"embedded", REG_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0}, u"a"},
        {u"nothing", REG_SZ, {}, u""},
        {u"expand", REG_EXPAND_SZ, {'%', 0, 'X', 0, '%', 0, 0, 0}, u"%X%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::U8(c.name));
        SetRaw(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        // Declared inside the loop so that the buffer of one case is released before the next is
        // read.
        Out<WCHAR> text;
        ASSERT_TRUE(reg_getstringW(base, c.name, &text.p, 0));
        EXPECT_EQ(std::u16string(text.p), c.text);
    }
}

TEST_F(RegistryTest, TypedReadsRefuseOtherTypesAndMissingValues) {
    ASSERT_TRUE(reg_setDWORDW(base, u"number", 0xDEADBEEF));
    ASSERT_TRUE(reg_setstringW(base, u"text", u"1234"));
    // Five would fit a DWORD, so the refusal below must come from the type and not from the size
    // of the number.
    const uint64_t q = 5;
    SetRaw(u"qword", REG_QWORD, &q, sizeof(q));

    // A marker that is never dereferenced or freed. It differs from null, so a getter that cleared
    // the pointer on failure would be noticed.
    WCHAR* text = reinterpret_cast<WCHAR*>(0x1);
    EXPECT_FALSE(reg_getstringW(base, u"number", &text, 0));
    EXPECT_FALSE(reg_getstringW(base, u"missing", &text, 0));
    EXPECT_EQ(text, reinterpret_cast<WCHAR*>(0x1));  // untouched on failure

    // Serves as the same kind of marker: three failing reads must leave 42 in place.
    DWORD n = 42;
    EXPECT_FALSE(reg_getDWORDW(base, u"text", &n));
    EXPECT_FALSE(reg_getDWORDW(base, u"qword", &n));
    EXPECT_FALSE(reg_getDWORDW(base, u"missing", &n));
    EXPECT_EQ(n, 42u);
    EXPECT_TRUE(reg_getDWORDW(base, u"number", &n));
    EXPECT_EQ(n, 0xDEADBEEFu);

    WCHAR* list = nullptr;
    DWORD bytes = 0;
    EXPECT_FALSE(reg_getmultistringW(base, u"text", &list, &bytes));
    EXPECT_EQ(list, nullptr);
}

TEST_F(RegistryTest, MultiStringStoresUpToTheEmptyStringAndReadsBytesBack) {
    const char16_t list[] = u"one\0two\0\0ignored\0";  // the list ends at the double zero
    ASSERT_TRUE(reg_setmultistringW(base, u"m", list));
    DWORD type = 0;
    std::vector<uint8_t> raw = GetRaw(u"m", &type);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // Both strings take 4 units with their zeros and the closing zero adds one: 4 + 4 + 1 = 9
    // units.
    EXPECT_EQ(raw.size(), 9u * 2);

    Out<WCHAR> data;
    DWORD bytes = 0;
    ASSERT_TRUE(reg_getmultistringW(base, u"m", &data.p, &bytes));
    EXPECT_EQ(bytes, 18u);
    // The lengths are given explicitly, because building a string from the bare pointer would stop
    // at the zero after one.
    EXPECT_EQ(std::u16string(data.p, bytes / 2), std::u16string(u"one\0two\0\0", 9));

    // A list that starts with the empty string is an empty list, stored as its closing zero alone:
    // one unit, 2 bytes.
    ASSERT_TRUE(reg_setmultistringW(base, u"none", u"\0"));
    EXPECT_EQ(GetRaw(u"none").size(), 2u);
}

// A list stored by someone else without its closing zeros still ends in the buffer handed out.
TEST_F(RegistryTest, MultiStringWithoutClosingZerosEndsInTheBuffer) {
    const uint8_t raw[] = {'a', 0, 'b'};
    SetRaw(u"m", REG_MULTI_SZ, raw, sizeof(raw));
    Out<WCHAR> data;
    DWORD bytes = 0;
    ASSERT_TRUE(reg_getmultistringW(base, u"m", &data.p, &bytes));
    // The count is that of the stored bytes; zeros added to end the list are not included.
    EXPECT_EQ(bytes, 3u);
    EXPECT_EQ(data.p[0], u'a');
    size_t i = 0;
    // Looks for two zero units in a row. It may stop at 1 or at 2, depending on whether the half
    // unit of b is kept. At 2 it reads units 2 and 3, which lie beyond the three stored bytes, so
    // those zeros must have been added by the library.
    while (data.p[i] != 0 || data.p[i + 1] != 0)
        ++i;
    EXPECT_LE(i, 2u);
}

TEST_F(RegistryTest, BinaryRoundTripIncludingEmpty) {
    // Zeros inside the data and bytes above 0x7F show that the length decides where the data ends.
    const BYTE bytes[] = {0, 1, 2, 0xFF, 0, 0x80};
    ASSERT_TRUE(reg_setbinaryW(base, u"b", bytes, sizeof(bytes)));
    DWORD type = 0;
    EXPECT_EQ(GetRaw(u"b", &type), std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));
    EXPECT_EQ(type, REG_BINARY);
    Out<BYTE> data;
    DWORD size = 0;
    ASSERT_TRUE(reg_getbinaryW(base, u"b", &data.p, &size));
    EXPECT_EQ(std::vector<uint8_t>(data.p, data.p + size),
              std::vector<uint8_t>(bytes, bytes + sizeof(bytes)));

    // A null pointer is accepted with length 0, but refused below with length 3.
    ASSERT_TRUE(reg_setbinaryW(base, u"e", nullptr, 0));
    Out<BYTE> empty;
    ASSERT_TRUE(reg_getbinaryW(base, u"e", &empty.p, &size));
    EXPECT_EQ(size, 0u);
    // An empty value still yields a buffer, so callers can tell it from a failed read, and it has
    // to be released like others.
    EXPECT_NE(empty.p, nullptr);
    EXPECT_FALSE(reg_setbinaryW(base, u"n", nullptr, 3));
}

TEST_F(RegistryTest, CountsAndNamesByIndex) {
    // Starts at a wrong number so that a count left unwritten does not pass for zero.
    DWORD count = 99;
    ASSERT_TRUE(reg_getvaluecount(base, &count, 0));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(reg_getsubkeycount(base, &count, 0));
    EXPECT_EQ(count, 0u);

    // 259 characters and the terminator fill the capacity of 260 used below exactly.
    const std::u16string names[] = {u"alpha", u"b", std::u16string(259, u'v')};
    for (const std::u16string& n : names)
        ASSERT_TRUE(reg_setDWORDW(base, n.c_str(), 1));
    // The temporary Key closes its handle at the end of the statement; the key itself stays in the
    // store.
    for (const char16_t* k : {u"k1", u"k2"})
        Key(reg_createkeyW(base, k));
    ASSERT_TRUE(reg_getvaluecount(base, &count, 0));
    EXPECT_EQ(count, 3u);
    ASSERT_TRUE(reg_getsubkeycount(base, &count, 0));
    EXPECT_EQ(count, 2u);

    std::vector<std::u16string> seen;
    for (DWORD i = 0; i < 3; ++i) {
        WCHAR name[261] = {};
        ASSERT_TRUE(reg_getvaluenamebyindexW(base, i, name, 260)) << i;
        seen.push_back(name);
    }
    // Both sides are sorted because the order of the indexes is not part of what is tested.
    std::sort(seen.begin(), seen.end());
    std::vector<std::u16string> want(std::begin(names), std::end(names));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(seen, want);
    WCHAR name[261];
    // Indexes run from 0 to count - 1, so the count itself is the first that must fail.
    EXPECT_FALSE(reg_getvaluenamebyindexW(base, 3, name, 260));

    std::vector<std::u16string> keys;
    for (DWORD i = 0; i < 2; ++i) {
        WCHAR key[261] = {};
        ASSERT_TRUE(reg_getsubkeynamebyindexW(base, i, key, 260));
        keys.push_back(key);
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"k1", u"k2"}));
    EXPECT_FALSE(reg_getsubkeynamebyindexW(base, 2, name, 260));
}

// capacity counts the terminating zero: a name of capacity characters does not fit.
TEST_F(RegistryTest, NameThatDoesNotFitTheCapacityFails) {
    ASSERT_TRUE(reg_setDWORDW(base, u"abcd", 1));
    Key(reg_createkeyW(base, u"wxyz"));
    struct Case {
        DWORD capacity;
        bool ok;
    } cases[] = {{0, false}, {1, false}, {4, false}, {5, true}, {260, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // Two units more than the capacity, filled with a marker and closed with a zero, so that
        // the buffer can be read as a string even if the call writes nothing.
        std::vector<WCHAR> buffer(c.capacity + 2, u'#');
        buffer.back() = 0;
        EXPECT_EQ(reg_getvaluenamebyindexW(base, 0, buffer.data(), c.capacity) != 0, c.ok);
        // With capacity 5 the four letters and their zero fit. With 1 or 4 the call fails and
        // leaves an empty string. With 0 there is no room even for a zero, so the marker must
        // survive.
        EXPECT_EQ(std::u16string(buffer.data()), c.ok ? u"abcd" : (c.capacity ? u"" : u"#"));
        std::vector<WCHAR> key(c.capacity + 2, u'#');
        key.back() = 0;
        EXPECT_EQ(reg_getsubkeynamebyindexW(base, 0, key.data(), c.capacity) != 0, c.ok);
        EXPECT_EQ(std::u16string(key.data()), c.ok ? u"wxyz" : (c.capacity ? u"" : u"#"));
    }
}

TEST_F(RegistryTest, ExistsAndRemoveValue) {
    ASSERT_TRUE(reg_setstringW(base, u"v", u"x"));
    EXPECT_TRUE(reg_valueexistsbykeyW(base, u"v"));
    EXPECT_TRUE(reg_valueexistsbykeyW(base, u"V"));  // names ignore letter case
    EXPECT_FALSE(reg_valueexistsbykeyW(base, u"w"));
    EXPECT_TRUE(reg_removevalueW(base, u"v"));
    EXPECT_FALSE(reg_valueexistsbykeyW(base, u"v"));
    EXPECT_FALSE(reg_removevalueW(base, u"v"));  // a second removal finds nothing
}

TEST_F(RegistryTest, RemoveSubkeyRecursiveTakesTheWholeTree) {
    {
        // The inner block closes these handles before the tree is removed.
        Key deep(reg_createkeyW(base, u"tree\\a\\b\\c"));
        ASSERT_TRUE(reg_setstringW(deep.h, u"v", u"x"));
        Key side(reg_createkeyW(base, u"tree\\d"));
        // Shares its first letters with tree but is a sibling, so a removal that matched by text
        // prefix would wrongly take it.
        Key keep(reg_createkeyW(base, u"treehouse"));
    }
    ASSERT_TRUE(reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE,
                                           u"software\\Quillmar\\Tallowin\\KV_TEST\\tree"));
    EXPECT_EQ(reg_openkeyW(base, u"tree"), nullptr);
    Key keep(reg_openkeyW(base, u"treehouse"));
    EXPECT_NE(keep.h, nullptr);
    EXPECT_FALSE(reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE,
                                            u"software\\Quillmar\\Tallowin\\KV_TEST\\tree"));
    // An empty or null path names no subkey and must be refused, not taken to mean the root key.
    EXPECT_FALSE(reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, u""));
    EXPECT_FALSE(reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, nullptr));
}

// Context of Record: paths and marks grow together, so the same index in both belongs to one
// visit.
struct Walk {
    std::vector<std::u16string> paths;
    std::vector<std::u16string> marks;  // the value "m" of each visited key, to prove the handle
    // The visit that brings the number of paths to this value ends the walk; the default never
    // does.
    size_t stop_after = SIZE_MAX;
};

// The walk callback. It reads a value through the handle it is given, which shows whether handle
// and path belong together. A false result ends the walk.
BOOL Record(HKEY key, const WCHAR* path, void* context) {
    Walk* walk = static_cast<Walk*>(context);
    walk->paths.push_back(path);
    WCHAR* mark = nullptr;
    if (reg_getstringW(key, u"m", &mark, 0)) {
        walk->marks.push_back(mark);
        reg_free(mark);
    } else {
        walk->marks.push_back(u"-");
    }
    // The current visit is already counted: with stop_after 2 the first call gives 1 < 2 and
    // continues, the second gives 2 < 2 and stops.
    return walk->paths.size() < walk->stop_after;
}

TEST_F(RegistryTest, WalkVisitsParentsBeforeChildrenWithFullPaths) {
    const std::u16string keys[] = {u"w\\a", u"w\\a\\x", u"w\\a\\x\\deep", u"w\\b", u"w\\a\\y"};
    for (const std::u16string& k : keys) {
        Key key(reg_createkeyW(base, k.c_str()));
        // The value holds the key's own path relative to base, to be compared with the path
        // reported for that handle.
        ASSERT_TRUE(reg_setstringW(key.h, u"m", k.c_str()));
    }
    const std::u16string start = std::u16string(kBase) + u"\\w";
    Key top(reg_openkeyW(HKEY_LOCAL_MACHINE, start.c_str()));
    ASSERT_NE(top.h, nullptr);
    Walk walk;
    ASSERT_TRUE(reg_walk2W(top.h, start.c_str(), Record, &walk));

    // The starting key and the five below it.
    ASSERT_EQ(walk.paths.size(), 6u);
    EXPECT_EQ(walk.paths[0], start);
    // The starting key was given no mark, hence the dash.
    EXPECT_EQ(walk.marks[0], u"-");
    std::vector<std::u16string> rel;
    for (size_t i = 0; i < walk.paths.size(); ++i) {
        const std::u16string& p = walk.paths[i];
        ASSERT_EQ(p.compare(0, start.size(), start), 0) << kvtest::U8(p);
        // The extra 1 skips the backslash after the start path; the start itself has nothing after
        // it.
        std::u16string r = i == 0 ? u"" : p.substr(start.size() + 1);
        rel.push_back(r);
        if (i > 0) {
            EXPECT_EQ(p[start.size()], u'\\');
            EXPECT_EQ(walk.marks[i], u"w\\" + r);  // the handle is the key of that path
        }
    }
    // Every key once; every key after its parent; a subtree is finished before its sibling.
    auto pos = [&](const std::u16string& r) {
        // A path that is absent gives rel.size(), here 6. Finding all five below 6, with the start
        // at 0, leaves no room for a repeated visit.
        return std::find(rel.begin(), rel.end(), r) - rel.begin();
    };
    for (const char16_t* r : {u"a", u"a\\x", u"a\\x\\deep", u"b", u"a\\y"})
        EXPECT_LT(pos(r), 6) << kvtest::U8(r);
    EXPECT_LT(pos(u"a"), pos(u"a\\x"));
    EXPECT_LT(pos(u"a\\x"), pos(u"a\\x\\deep"));
    EXPECT_LT(pos(u"a"), pos(u"a\\y"));
    // deep is the sole child of x, so it has to follow at once, before the sibling y.
    EXPECT_EQ(pos(u"a\\x\\deep"), pos(u"a\\x") + 1);
    // Either sibling may come first. The subtree of a takes four places, so b stands at 1 before
    // it or at 5 after it; a position between would mean the subtree was interrupted.
    bool b_first = pos(u"b") < pos(u"a");
    EXPECT_TRUE(b_first ? pos(u"b") == 1 : pos(u"b") == 5);
}

TEST_F(RegistryTest, WalkStopsWhenTheCallbackSaysSo) {
    Key(reg_createkeyW(base, u"s\\a\\b"));
    Key(reg_createkeyW(base, u"s\\c"));
    Key top(reg_openkeyW(base, u"s"));
    // There are four keys from s down, so each of these limits ends the walk early, and the walk
    // must report that by returning false.
    for (size_t stop : {1u, 2u, 3u}) {
        Walk walk;
        walk.stop_after = stop;
        EXPECT_FALSE(reg_walk2W(top.h, u"s", Record, &walk));
        EXPECT_EQ(walk.paths.size(), stop);
    }
    Walk all;
    EXPECT_TRUE(reg_walk2W(top.h, u"s", Record, &all));
    EXPECT_EQ(all.paths.size(), 4u);
    // A missing callback is refused.
    EXPECT_FALSE(reg_walk2W(top.h, u"s", nullptr, &all));
}

TEST_F(RegistryTest, WalkOfALeafKeyVisitsOnlyIt) {
    Key leaf(reg_createkeyW(base, u"leaf"));
    Walk walk;
    // This path does not exist in the store: the walk follows the handle, and the path is just the
    // text from which the reported paths are built.
    ASSERT_TRUE(reg_walk2W(leaf.h, u"some\\path", Record, &walk));
    EXPECT_EQ(walk.paths, (std::vector<std::u16string>{u"some\\path"}));
}

}  // namespace
