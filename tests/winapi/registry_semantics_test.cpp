// How the registry functions behave, as one table of cases written against the Win32 names only,
// so that the same cases can run against the real registry. Each case works below a scratch key
// of its own. Where Microsoft's documentation is silent (enumeration order, a handle to a
// deleted key, empty names in a path) the cases expect what Wine's registry does. Two cases
// follow the documentation where Wine does not: a KEY_READ handle cannot create a subkey, and
// a REG_SZ written without its terminator is read back without one.
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "registry_test_support.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

// Each entry of kCases pairs a name with a function that gets an open scratch key as root. The
// fixture creates that key before a case and deletes its whole tree afterwards, so a case can list
// root and expect just the names it made itself. One parameterized test runs the table, and the
// entry's name becomes part of the test's name. A new case needs only a new entry in the table.
struct RegistryCase {
    const char* name;
    // Returns void because a failing ASSERT is a plain return: it leaves the lambda and ends this
    // case, and TearDown still cleans up.
    std::function<void(HKEY root)> run;
};

const RegistryCase kCases[] = {
    {"OpenNeverCreates",
     [](HKEY root) {
         Key key;
         EXPECT_EQ(Open(root, u"missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(key.get(), nullptr);
         EXPECT_EQ(Open(root, u"missing\\deeper", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(Open(root, u"missing", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         // None of the three failed opens, the one through a missing parent included, may have
         // left a key behind.
         EXPECT_EQ(SubkeyNames(root), Names{});
     }},
    {"CreateMakesEveryLevelAndReportsDisposition",
     [](HKEY root) {
         Key key;
         DWORD disposition = 0;
         ASSERT_EQ(Create(root, u"a\\b\\c", &key, &disposition), ERROR_SUCCESS);
         EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
         ASSERT_EQ(SetDword(key.get(), u"leaf", 7), ERROR_SUCCESS);
         Key level;
         EXPECT_EQ(Open(root, u"a", KEY_READ, &level), ERROR_SUCCESS);
         EXPECT_EQ(Open(root, u"a\\b", KEY_READ, &level), ERROR_SUCCESS);
         // level was opened on a first and now refers to a\b, so it lists c alone.
         EXPECT_EQ(SubkeyNames(level.get()), Names{u"c"});

         disposition = 0;
         ASSERT_EQ(Create(root, u"A\\B\\C", &key, &disposition), ERROR_SUCCESS);
         EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
         DWORD type = 0;
         std::string data;
         // Finding leaf through the handle opened as A\B\C shows that both spellings lead to one
         // key, not to a second one beside it.
         EXPECT_EQ(GetBytes(key.get(), u"leaf", &type, &data), ERROR_SUCCESS);

         // A new level below an existing one.
         ASSERT_EQ(Create(root, u"a\\b\\d", &key, &disposition), ERROR_SUCCESS);
         // The disposition speaks of the last name in the path: a and b were there already, d was
         // not.
         EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
         // level was opened before d was created, and its listing must include d all the same.
         EXPECT_EQ(SubkeyNames(level.get()), (Names{u"c", u"d"}));
     }},
    {"LettersThatMatchWithoutRegardToCase",
     [](HKEY root) {
         // Only created exists when opened is looked up; same says whether the lookup must find
         // it.
         struct Pair {
             const char16_t* created;
             const char16_t* opened;
             bool same;
         };
         const Pair pairs[] = {
             {u"\u03C3", u"\u03A3", true},  // sigma, capital sigma
             {u"\u0430", u"\u0410", true},  // Cyrillic a
             {u"\uFF41", u"\uFF21", true},  // full-width a
             {u"\u13A0", u"\uAB70", true},  // Cherokee, capital and small
             {u"\u10D0", u"\u1C90", true},  // Georgian, Mkhedruli and Mtavruli
             {u"\u0131x", u"Ix", false},    // dotless i is not I
             {u"\u0131y", u"iy", false},    {u"\u017Fz", u"sz", false},  // long s is not s
             {u"\u03C2", u"\u03A3", false},  // final sigma keeps apart from capital sigma
             {u"\u00DF", u"\u1E9E", false},  // sharp s, capital sharp s
             {u"k", u"\u212A", false},       // Kelvin sign
             {u"\u01C5", u"\u01C4", false},  // title-case digraph
             {u"\uFF41b", u"ab", false},     // full-width is not ASCII
         };
         for (const Pair& pair : pairs) {
             Key key;
             ASSERT_EQ(Create(root, pair.created, &key), ERROR_SUCCESS);
             Key opened;
             EXPECT_EQ(Open(root, pair.opened, KEY_READ, &opened),
                       pair.same ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND)
                 << "created " << static_cast<unsigned>(pair.created[0]) << " opened "
                 << static_cast<unsigned>(pair.opened[0]);
             // A key left over could answer for a later pair. Capital sigma is opened twice: it
             // must be found while small sigma exists, and missed while only final sigma does.
             ASSERT_EQ(RegDeleteKeyW(root, W(pair.created)), ERROR_SUCCESS);
         }
     }},
    {"NamesIgnoreCaseAndKeepTheirFirstSpelling",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"MixedCase", &key), ERROR_SUCCESS);
         ASSERT_EQ(Create(root, u"\u00C4rger", &key), ERROR_SUCCESS);
         Key again;
         EXPECT_EQ(Open(root, u"mixedcase", KEY_READ, &again), ERROR_SUCCESS);
         EXPECT_EQ(Open(root, u"\u00E4RGER", KEY_READ, &again), ERROR_SUCCESS);
         DWORD disposition = 0;
         EXPECT_EQ(Create(root, u"MIXEDCASE", &again, &disposition), ERROR_SUCCESS);
         EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
         // The create under MIXEDCASE opened the existing key, so the listing still has two names,
         // each as first written.
         EXPECT_EQ(SubkeyNames(root), (Names{u"MixedCase", u"\u00C4rger"}));

         ASSERT_EQ(SetString(key.get(), u"Value", u"first"), ERROR_SUCCESS);
         ASSERT_EQ(SetString(key.get(), u"\u00D6l", u"oil"), ERROR_SUCCESS);
         // This replaces the data of Value instead of adding a value: the read below gets
         // "second", while the name list keeps the spelling Value.
         ASSERT_EQ(SetString(key.get(), u"VALUE", u"second"), ERROR_SUCCESS);
         DWORD type = 0;
         std::string data;
         ASSERT_EQ(GetBytes(key.get(), u"vAlUe", &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(data, Bytes(u"second"));
         EXPECT_EQ(GetBytes(key.get(), u"\u00F6L", &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(ValueNames(key.get()), (Names{u"Value", u"\u00D6l"}));
     }},
    {"BadArgumentsOfValueCalls",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"args", &key), ERROR_SUCCESS);
         // Null data is refused when the size says there are 4 bytes to read, and accepted when
         // the size is 0. The accepted call also creates v, which the query below needs.
         EXPECT_EQ(RegSetValueExW(key.get(), W(u"v"), 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
         EXPECT_EQ(RegSetValueExW(key.get(), W(u"v"), 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
         BYTE data[4];
         DWORD type = 0;
         // A buffer without a size pointer is refused, because the call could not know how much
         // room it has.
         EXPECT_EQ(RegQueryValueExW(key.get(), W(u"v"), nullptr, &type, data, nullptr),
                   ERROR_INVALID_PARAMETER);
         DWORD cch = 4;
         EXPECT_EQ(RegEnumValueW(key.get(), 0, nullptr, &cch, nullptr, nullptr, nullptr, nullptr),
                   ERROR_INVALID_PARAMETER);
         // Null is an error here, though RegDeleteTreeW takes it to mean the key of the handle. An
         // empty name is different again: with it RegDeleteKeyW deletes the handle's own key.
         EXPECT_EQ(RegDeleteKeyW(root, nullptr), ERROR_INVALID_PARAMETER);
         // The number was never returned by an open or create, so closing it must report an error
         // rather than succeed quietly.
         EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234))),
                   ERROR_INVALID_HANDLE);
     }},
    {"ReadOnlyHandleRefusesWrites",
     [](HKEY root) {
         KVTEST_NOT_UNDER_WINE("Wine lets a KEY_READ handle create a subkey; Windows refuses it");
         Key writable;
         ASSERT_EQ(Create(root, u"ro", &writable), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(writable.get(), u"kept", 1), ERROR_SUCCESS);
         Key key;
         // Rights belong to the handle, not to the key: writable can still change the key that
         // this second handle may only read.
         ASSERT_EQ(Open(root, u"ro", KEY_READ, &key), ERROR_SUCCESS);
         EXPECT_EQ(SetDword(key.get(), u"new", 2), ERROR_ACCESS_DENIED);
         EXPECT_EQ(RegDeleteValueW(key.get(), W(u"kept")), ERROR_ACCESS_DENIED);
         Key sub;
         EXPECT_EQ(Create(key.get(), u"sub", &sub), ERROR_ACCESS_DENIED);

         DWORD type = 0;
         std::string data;
         // The refused calls must have had no effect: kept is still readable, and neither the
         // value new nor the subkey sub exists.
         EXPECT_EQ(GetBytes(key.get(), u"kept", &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(GetBytes(key.get(), u"new", &type, &data), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(Open(root, u"ro\\sub", KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(ValueNames(key.get()), Names{u"kept"});
         // Emptying a key takes the rights to delete and to set values.
         EXPECT_EQ(RegDeleteTreeW(key.get(), nullptr), ERROR_ACCESS_DENIED);
         // The refusal has to come before anything is removed, so kept must have survived the
         // attempt to empty the key.
         EXPECT_EQ(GetBytes(writable.get(), u"kept", &type, &data), ERROR_SUCCESS);
     }},
    {"QueryReportsTypeAndSizeAndAsksForRoom",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"q", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetString(key.get(), u"text", u"hello"), ERROR_SUCCESS);

         DWORD type = 0, size = 0;
         // With a null buffer the call succeeds and reports only type and size, which is how a
         // caller learns how much to allocate.
         EXPECT_EQ(RegQueryValueExW(key.get(), W(u"text"), nullptr, &type, nullptr, &size),
                   ERROR_SUCCESS);
         EXPECT_EQ(type, REG_SZ);
         // Five letters and the terminator make 6 UTF-16 units of 2 bytes, so 12.
         EXPECT_EQ(size, 12u);

         BYTE small[4];
         std::memset(small, 0xAB, sizeof small);
         size = sizeof small;
         EXPECT_EQ(RegQueryValueExW(key.get(), W(u"text"), nullptr, &type, small, &size),
                   ERROR_MORE_DATA);
         // On ERROR_MORE_DATA the size comes back as the 12 bytes needed, not the 4 offered, so a
         // caller can enlarge its buffer and ask again.
         EXPECT_EQ(size, 12u);

         BYTE exact[13];
         // The array is one byte longer than the data, and the fill pattern makes a write to that
         // last byte visible. The size passed in is still exactly 12.
         std::memset(exact, 0xAB, sizeof exact);
         size = 12;
         EXPECT_EQ(RegQueryValueExW(key.get(), W(u"text"), nullptr, &type, exact, &size),
                   ERROR_SUCCESS);
         EXPECT_EQ(size, 12u);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(exact), 12), Bytes(u"hello"));
         EXPECT_EQ(exact[12], 0xAB);  // nothing written past the data

         EXPECT_EQ(RegQueryValueExW(key.get(), W(u"absent"), nullptr, &type, nullptr, &size),
                   ERROR_FILE_NOT_FOUND);
     }},
    {"DataIsKeptAsTheBytesWritten",
     [](HKEY root) {
         KVTEST_NOT_UNDER_WINE("Wine adds a terminating zero to REG_SZ data written without one");
         Key key;
         ASSERT_EQ(Create(root, u"bytes", &key), ERROR_SUCCESS);
         struct Stored {
             const char16_t* name;
             DWORD type;
             std::string bytes;
         };
         // Data with zero bytes inside is given with an explicit length, since a string built from
         // the bare literal would stop at the first zero. The multi entry is 4 units, a, 0, b, 0.
         // The dword entry is 0x12345678 with its lowest byte first.
         const Stored stored[] = {
             {u"sz", REG_SZ, Bytes(u"caf\u00E9")},
             {u"unterminated", REG_SZ, Bytes(u"abc", false)},
             {u"multi", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b\0", 4))},
             {u"binary", REG_BINARY, std::string("\0\x01\xFF\0", 4)},
             {u"empty", REG_BINARY, std::string()},
             {u"dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
             {u"qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8)},
         };
         // All values are written before the first is read, so one that disturbed another would
         // show up in the second loop.
         for (const Stored& s : stored)
             ASSERT_EQ(SetBytes(key.get(), s.name, s.type, s.bytes), ERROR_SUCCESS);
         for (const Stored& s : stored) {
             DWORD type = 0;
             // Starts with other text, so that data left untouched by the read cannot pass for the
             // correct result of the empty value.
             std::string data = "junk";
             EXPECT_EQ(GetBytes(key.get(), s.name, &type, &data), ERROR_SUCCESS);
             EXPECT_EQ(type, s.type);
             EXPECT_EQ(data, s.bytes);
         }
         // A value keeps its place and takes the new type and data when written again.
         ASSERT_EQ(SetDword(key.get(), u"SZ", 5), ERROR_SUCCESS);
         DWORD type = 0;
         std::string data;
         EXPECT_EQ(GetBytes(key.get(), u"sz", &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(type, REG_DWORD);
         EXPECT_EQ(data.size(), 4u);
     }},
    {"NullAndEmptyNameAreTheDefaultValue",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"default", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetString(key.get(), nullptr, u"by null"), ERROR_SUCCESS);
         DWORD type = 0;
         std::string data;
         EXPECT_EQ(GetBytes(key.get(), u"", &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(data, Bytes(u"by null"));
         ASSERT_EQ(SetString(key.get(), u"", u"by empty"), ERROR_SUCCESS);
         EXPECT_EQ(GetBytes(key.get(), nullptr, &type, &data), ERROR_SUCCESS);
         EXPECT_EQ(data, Bytes(u"by empty"));
         // Writing by null and then by empty name leaves one value, not two, and enumeration lists
         // it under an empty name.
         EXPECT_EQ(ValueNames(key.get()), Names{u""});
         EXPECT_EQ(RegDeleteValueW(key.get(), nullptr), ERROR_SUCCESS);
         EXPECT_EQ(GetBytes(key.get(), u"", &type, &data), ERROR_FILE_NOT_FOUND);
     }},
    {"DeleteValue",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"dv", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"one", 1), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"two", 2), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteValueW(key.get(), W(u"ONE")), ERROR_SUCCESS);
         // The delete spelled ONE already removed the value stored as one, so nothing is left to
         // find.
         EXPECT_EQ(RegDeleteValueW(key.get(), W(u"one")), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(ValueNames(key.get()), Names{u"two"});
     }},
    {"DeleteKeyTakesOnlyAKeyWithoutSubkeys",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"parent\\child", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"v", 1), ERROR_SUCCESS);
         // With the handle to the child closed, the refusal below can be put down to parent having
         // a subkey, not to the child being in use.
         key.Reset();
         EXPECT_EQ(RegDeleteKeyW(root, W(u"parent")), ERROR_ACCESS_DENIED);
         EXPECT_EQ(Open(root, u"parent\\child", KEY_READ, &key), ERROR_SUCCESS);
         key.Reset();
         // The subkey argument may be a path. Only its last key is deleted, so parent stays and
         // has to be deleted separately below.
         EXPECT_EQ(RegDeleteKeyW(root, W(u"PARENT\\child")), ERROR_SUCCESS);
         EXPECT_EQ(Open(root, u"parent\\child", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(RegDeleteKeyW(root, W(u"parent\\child")), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(RegDeleteKeyW(root, W(u"parent")), ERROR_SUCCESS);
         EXPECT_EQ(SubkeyNames(root), Names{});
         // A key created again under the old name starts empty.
         ASSERT_EQ(Create(root, u"parent\\child", &key), ERROR_SUCCESS);
         // The deleted child held the value v, which must not come back with the name.
         EXPECT_EQ(ValueNames(key.get()), Names{});
     }},
    {"DeleteTreeRemovesEverythingBelow",
     [](HKEY root) {
         const char16_t* paths[] = {u"t\\a\\x", u"t\\a\\y", u"t\\b", u"keep"};
         for (const char16_t* path : paths) {
             Key key;
             ASSERT_EQ(Create(root, path, &key), ERROR_SUCCESS);
             ASSERT_EQ(SetDword(key.get(), u"v", 1), ERROR_SUCCESS);
         }
         // Given a name, the call removes the key itself as well as everything below it, and T
         // matches t. The sibling keep must not be touched.
         EXPECT_EQ(RegDeleteTreeW(root, W(u"T")), ERROR_SUCCESS);
         Key key;
         EXPECT_EQ(Open(root, u"t", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(SubkeyNames(root), Names{u"keep"});
         // Deleting a tree that is already gone is reported as an error, so a caller that only
         // wants it absent has to accept ERROR_FILE_NOT_FOUND.
         EXPECT_EQ(RegDeleteTreeW(root, W(u"t")), ERROR_FILE_NOT_FOUND);

         ASSERT_EQ(Create(root, u"s\\a\\x", &key), ERROR_SUCCESS);
         EXPECT_EQ(SHDeleteKeyW(root, W(u"s")), ERROR_SUCCESS);
         EXPECT_EQ(Open(root, u"s", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
         EXPECT_EQ(SubkeyNames(root), Names{u"keep"});
         EXPECT_EQ(SHDeleteKeyW(root, W(u"s")), ERROR_FILE_NOT_FOUND);

         // RegDeleteKeyW with an empty subkey deletes the key of the handle itself.
         ASSERT_EQ(Create(root, u"self", &key), ERROR_SUCCESS);
         EXPECT_EQ(RegDeleteKeyW(key.get(), W(u"")), ERROR_SUCCESS);
         EXPECT_EQ(SubkeyNames(root), Names{u"keep"});
     }},
    {"DeleteTreeWithoutSubkeyEmptiesTheKey",
     [](HKEY root) {
         using Empty = std::function<LSTATUS(HKEY)>;
         // Null and the empty string mean the same to both functions: remove the values and
         // subkeys but keep the key. With a name, as in the case above, the key goes too.
         const Empty ways[] = {
             [](HKEY key) { return RegDeleteTreeW(key, nullptr); },
             [](HKEY key) { return RegDeleteTreeW(key, W(u"")); },
             [](HKEY key) { return SHDeleteKeyW(key, nullptr); },
             [](HKEY key) { return SHDeleteKeyW(key, W(u"")); },
         };
         for (const Empty& empty : ways) {
             Key key;
             ASSERT_EQ(Create(root, u"e\\sub\\deeper", &key), ERROR_SUCCESS);
             // The path exists by now, so this creates nothing new; it gives a handle to e itself
             // in place of the one to e\sub\deeper.
             ASSERT_EQ(Create(root, u"e", &key), ERROR_SUCCESS);
             ASSERT_EQ(SetDword(key.get(), u"v", 1), ERROR_SUCCESS);
             EXPECT_EQ(empty(key.get()), ERROR_SUCCESS);
             EXPECT_EQ(ValueNames(key.get()), Names{});
             EXPECT_EQ(SubkeyNames(key.get()), Names{});
             // The key outlives its contents: the same handle still accepts a write, and root
             // still lists e.
             EXPECT_EQ(SetDword(key.get(), u"after", 2), ERROR_SUCCESS);
             EXPECT_EQ(SubkeyNames(root), Names{u"e"});
             key.Reset();
             // Deleting e by name lets the next way start from a newly created key, without the
             // value after.
             ASSERT_EQ(RegDeleteTreeW(root, W(u"e")), ERROR_SUCCESS);
         }
     }},
    {"EnumerationIsOrderedWithoutRegardToCaseAndEnds",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"order", &key), ERROR_SUCCESS);
         const char16_t* names[] = {u"zeta", u"Alpha", u"_under", u"beta", u"[b", u"Mid"};
         for (const char16_t* name : names) {
             ASSERT_EQ(SetDword(key.get(), name, 1), ERROR_SUCCESS);
             Key sub;
             ASSERT_EQ(Create(key.get(), name, &sub), ERROR_SUCCESS);
         }
         // Names compare as if in small letters: [ is 0x5B and _ is 0x5F, both before a at 0x61.
         // Compared as capitals, Alpha would start with 0x41 and come before them. Beta before Mid
         // shows that case does not split the list.
         const Names sorted = {u"[b", u"_under", u"Alpha", u"beta", u"Mid", u"zeta"};
         LSTATUS end = 0;
         EXPECT_EQ(ValueNames(key.get(), &end), sorted);
         // The listing must have stopped because the entries ran out, not because of some other
         // error that would cut it short.
         EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
         EXPECT_EQ(SubkeyNames(key.get(), &end), sorted);
         EXPECT_EQ(end, ERROR_NO_MORE_ITEMS);
     }},
    {"EnumerationFollowsChanges",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"live", &key), ERROR_SUCCESS);
         Key other;
         ASSERT_EQ(Open(root, u"live", KEY_ALL_ACCESS, &other), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"b", 1), ERROR_SUCCESS);
         EXPECT_EQ(ValueNames(other.get()), Names{u"b"});
         ASSERT_EQ(SetDword(key.get(), u"a", 1), ERROR_SUCCESS);
         // other has just listed b at index 0. The new a sorts before it and moves it to index 1,
         // so an order remembered from the earlier listing would be wrong here.
         EXPECT_EQ(ValueNames(other.get()), (Names{u"a", u"b"}));
         ASSERT_EQ(RegDeleteValueW(key.get(), W(u"b")), ERROR_SUCCESS);
         EXPECT_EQ(ValueNames(other.get()), Names{u"a"});

         // The data seen by index is the data now, also after a rewrite.
         ASSERT_EQ(SetString(key.get(), u"a", u"longer text"), ERROR_SUCCESS);
         char16_t name[8];
         DWORD cch = 8, type = 0, size = 0;
         EXPECT_EQ(RegEnumValueW(other.get(), 0, W(name), &cch, nullptr, &type, nullptr, &size),
                   ERROR_SUCCESS);
         EXPECT_EQ(type, REG_SZ);
         // "longer text" is 11 characters, 12 with the terminator, at 2 bytes each. The earlier
         // number under this name took 4 bytes.
         EXPECT_EQ(size, 24u);

         Key sub;
         ASSERT_EQ(Create(key.get(), u"s", &sub), ERROR_SUCCESS);
         EXPECT_EQ(SubkeyNames(other.get()), Names{u"s"});
         sub.Reset();
         ASSERT_EQ(RegDeleteKeyW(key.get(), W(u"s")), ERROR_SUCCESS);
         EXPECT_EQ(SubkeyNames(other.get()), Names{});
     }},
    {"EnumerationAsksForRoom",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"room\\subkey", &key), ERROR_SUCCESS);
         ASSERT_EQ(Create(root, u"room", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetString(key.get(), u"name", u"data"), ERROR_SUCCESS);

         char16_t name[8];
         DWORD cch = 4;  // "name" needs 5 with its terminator
         EXPECT_EQ(RegEnumValueW(key.get(), 0, W(name), &cch, nullptr, nullptr, nullptr, nullptr),
                   ERROR_MORE_DATA);
         cch = 5;
         DWORD type = 0;
         BYTE data[16];
         // The name fits this time but the data does not: "data" needs 5 units, or 10 bytes, and
         // size must come back as that figure.
         DWORD size = 4;
         EXPECT_EQ(RegEnumValueW(key.get(), 0, W(name), &cch, nullptr, &type, data, &size),
                   ERROR_MORE_DATA);
         EXPECT_EQ(size, 10u);
         // Both counts are input and output, so they are set again before the next call. cch goes
         // in as the room with the terminator, 5, and comes back as the length without it, 4.
         cch = 5;
         size = sizeof data;
         ASSERT_EQ(RegEnumValueW(key.get(), 0, W(name), &cch, nullptr, &type, data, &size),
                   ERROR_SUCCESS);
         EXPECT_EQ(cch, 4u);
         EXPECT_EQ(std::u16string(name), u"name");
         EXPECT_EQ(type, REG_SZ);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), Bytes(u"data"));

         cch = 6;  // "subkey" needs 7
         EXPECT_EQ(RegEnumKeyExW(key.get(), 0, W(name), &cch, nullptr, nullptr, nullptr, nullptr),
                   ERROR_MORE_DATA);
         cch = 7;
         FILETIME written = {0, 0};
         EXPECT_EQ(RegEnumKeyExW(key.get(), 0, W(name), &cch, nullptr, nullptr, nullptr, &written),
                   ERROR_SUCCESS);
         EXPECT_EQ(cch, 6u);
         EXPECT_EQ(std::u16string(name), u"subkey");
         // FILETIME counts steps of 100 nanoseconds from 1601, so its high half is non-zero for
         // any time later than the first few minutes. Zero would mean that the time was not filled
         // in.
         EXPECT_NE(written.dwHighDateTime, 0u);
     }},
    {"EnumerationReadsDataOfEverySize",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"sizes", &key), ERROR_SUCCESS);
         // The empty value and the single byte are the smallest cases, and 70000 is more than a
         // 16-bit size could hold.
         const size_t sizes[] = {0, 1, 4096, 4097, 70000};
         std::vector<std::string> written;
         for (size_t i = 0; i < std::size(sizes); ++i) {
             std::string bytes(sizes[i], '\0');
             // The bytes depend on both position and value: v2 starts 2, 9, 16 and v3 starts 3,
             // 10, 17. Shifted data or data taken from another value therefore fails the
             // comparison.
             for (size_t b = 0; b < bytes.size(); ++b)
                 bytes[b] = static_cast<char>((b * 7 + i) & 0xFF);
             // The names v0 to v4 sort in the order they are written, so index i in the
             // enumeration below is the value of sizes[i].
             std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i));
             ASSERT_EQ(SetBytes(key.get(), name.c_str(), REG_BINARY, bytes), ERROR_SUCCESS);
             written.push_back(bytes);
         }
         std::vector<BYTE> data(80000);
         for (DWORD i = 0; i < std::size(sizes); ++i) {
             char16_t name[8];
             DWORD cch = 8, type = 0, size = static_cast<DWORD>(data.size());
             ASSERT_EQ(
                 RegEnumValueW(key.get(), i, W(name), &cch, nullptr, &type, data.data(), &size),
                 ERROR_SUCCESS);
             EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data()), size), written[i])
                 << "value " << i;
             // One byte too little room must fail for each value that has data; for the single
             // byte that means room for 0. The empty value has nothing to copy and succeeds with
             // 0.
             size = static_cast<DWORD>(sizes[i] == 0 ? 0 : sizes[i] - 1);
             cch = 8;
             EXPECT_EQ(
                 RegEnumValueW(key.get(), i, W(name), &cch, nullptr, &type, data.data(), &size),
                 sizes[i] == 0 ? ERROR_SUCCESS : ERROR_MORE_DATA);
             // The full size is reported whether the call succeeded or asked for more room.
             EXPECT_EQ(size, sizes[i]);
         }
     }},
    {"QueryInfoCountsAndLongest",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"info\\sub", &key), ERROR_SUCCESS);
         ASSERT_EQ(Create(root, u"info\\longer_subkey", &key), ERROR_SUCCESS);
         ASSERT_EQ(Create(root, u"info", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetString(key.get(), u"v", u"0123456789"), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"longest_value_name", 1), ERROR_SUCCESS);
         // Starting at 99, which is none of the expected figures, shows up an output that the call
         // did not set.
         DWORD subkeys = 99, maxSubkey = 99, values = 99, maxName = 99, maxData = 99;
         EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &subkeys, &maxSubkey,
                                    nullptr, &values, &maxName, &maxData, nullptr, nullptr),
                   ERROR_SUCCESS);
         EXPECT_EQ(subkeys, 2u);
         EXPECT_EQ(maxSubkey, 13u);
         EXPECT_EQ(values, 2u);
         // Name lengths leave out the terminator, data sizes count it: longest_value_name is 18
         // characters, while ten digits and a terminator are 22 bytes. The two maxima come from
         // different values, as the longest name has only 4 bytes of data.
         EXPECT_EQ(maxName, 18u);
         EXPECT_EQ(maxData, 22u);
         // Each figure asked for alone, or with one of the other kind, is the same.
         DWORD alone = 99, other = 99;
         EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &alone, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr),
                   ERROR_SUCCESS);
         EXPECT_EQ(alone, 2u);
         EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, &alone, nullptr, nullptr),
                   ERROR_SUCCESS);
         EXPECT_EQ(alone, 22u);
         EXPECT_EQ(RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, &alone, nullptr,
                                    &other, nullptr, nullptr, nullptr, nullptr),
                   ERROR_SUCCESS);
         EXPECT_EQ(alone, 13u);
         EXPECT_EQ(other, 2u);

         Key empty;
         ASSERT_EQ(Create(root, u"info\\sub", &empty), ERROR_SUCCESS);
         EXPECT_EQ(RegQueryInfoKeyW(empty.get(), nullptr, nullptr, nullptr, &subkeys, &maxSubkey,
                                    nullptr, &values, &maxName, &maxData, nullptr, nullptr),
                   ERROR_SUCCESS);
         // A key without subkeys and values must set all five outputs to 0, replacing the figures
         // left from the key above.
         EXPECT_EQ(subkeys, 0u);
         EXPECT_EQ(maxSubkey, 0u);
         EXPECT_EQ(values, 0u);
         EXPECT_EQ(maxName, 0u);
         EXPECT_EQ(maxData, 0u);
     }},
    {"PathsLeadingBackslashAndDotDot",
     [](HKEY root) {
         Key key;
         EXPECT_EQ(Create(root, u"\\lead", &key), ERROR_BAD_PATHNAME);
         EXPECT_EQ(Open(root, u"\\lead", KEY_READ, &key), ERROR_BAD_PATHNAME);
         // The refused create must not have made a key called lead, with or without the backslash.
         EXPECT_EQ(SubkeyNames(root), Names{});

         // Empty names inside a path and a trailing backslash are passed over.
         ASSERT_EQ(Create(root, u"p\\\\q\\", &key), ERROR_SUCCESS);
         EXPECT_EQ(Open(root, u"p\\q", KEY_READ, &key), ERROR_SUCCESS);
         Key p;
         ASSERT_EQ(Open(root, u"p\\", KEY_READ, &p), ERROR_SUCCESS);
         EXPECT_EQ(SubkeyNames(p.get()), Names{u"q"});
         // Takes p out of root, so that the last listing of this case holds dir alone.
         ASSERT_EQ(RegDeleteTreeW(root, W(u"p")), ERROR_SUCCESS);

         // ".." is a name like any other, not the parent.
         ASSERT_EQ(Create(root, u"dir\\..", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"in_dotdot", 1), ERROR_SUCCESS);
         Key dir;
         ASSERT_EQ(Open(root, u"dir", KEY_READ, &dir), ERROR_SUCCESS);
         // Had the name meant the parent, dir would have no subkey and the value would have landed
         // in root.
         EXPECT_EQ(SubkeyNames(dir.get()), Names{u".."});
         EXPECT_EQ(ValueNames(dir.get()), Names{});
         EXPECT_EQ(SubkeyNames(root), Names{u"dir"});
     }},
    {"EmptySubkeyOpensTheSameKeyAgain",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"same", &key), ERROR_SUCCESS);
         // The cast gives both elements one type; from a bare nullptr and a literal the compiler
         // could not deduce the list's type.
         for (const char16_t* path : {static_cast<const char16_t*>(nullptr), u""}) {
             Key again;
             ASSERT_EQ(Open(key.get(), path, KEY_ALL_ACCESS, &again), ERROR_SUCCESS);
             // The second open gives a handle of its own, yet the value written through it must be
             // visible through the first. Both rounds write the same name, so one value remains.
             EXPECT_NE(again.get(), key.get());
             ASSERT_EQ(SetDword(again.get(), u"through_again", 1), ERROR_SUCCESS);
         }
         EXPECT_EQ(ValueNames(key.get()), Names{u"through_again"});

         // A predefined key opened again is the predefined key itself.
         Key predefined;
         ASSERT_EQ(Open(HKEY_CURRENT_USER, u"", KEY_READ, &predefined), ERROR_SUCCESS);
         EXPECT_EQ(predefined.get(), HKEY_CURRENT_USER);
     }},
    {"HandleToADeletedKeyFails",
     [](HKEY root) {
         Key key;
         ASSERT_EQ(Create(root, u"gone\\below", &key), ERROR_SUCCESS);
         ASSERT_EQ(SetDword(key.get(), u"v", 1), ERROR_SUCCESS);
         Key upper;
         ASSERT_EQ(Open(root, u"gone", KEY_ALL_ACCESS, &upper), ERROR_SUCCESS);
         // The tree is deleted while handles to both of its levels are open. The deletion
         // succeeds, and the handles stay behind for the checks below.
         ASSERT_EQ(RegDeleteTreeW(root, W(u"gone")), ERROR_SUCCESS);

         DWORD type = 0;
         std::string data;
         EXPECT_EQ(GetBytes(key.get(), u"v", &type, &data), ERROR_KEY_DELETED);
         EXPECT_EQ(SetDword(key.get(), u"v", 2), ERROR_KEY_DELETED);
         char16_t name[16];
         DWORD cch = 16;
         EXPECT_EQ(RegEnumValueW(key.get(), 0, W(name), &cch, nullptr, nullptr, nullptr, nullptr),
                   ERROR_KEY_DELETED);
         Key sub;
         // Even a handle with all rights cannot create below a deleted key; otherwise the new key
         // would hang from a parent that no path reaches.
         EXPECT_EQ(Create(upper.get(), u"new", &sub), ERROR_KEY_DELETED);
         // The name is free again, and the old handle does not see the new key.
         ASSERT_EQ(Create(root, u"gone\\below", &sub), ERROR_SUCCESS);
         EXPECT_EQ(GetBytes(key.get(), u"v", &type, &data), ERROR_KEY_DELETED);
         // Closing is the one call here that still works on the old handle, so its owner can
         // always give it back.
         EXPECT_EQ(RegCloseKey(key.Release()), ERROR_SUCCESS);
     }},
};

class RegistrySemantics : public ::testing::TestWithParam<RegistryCase> {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp makes GoogleTest skip the test body, so no case runs without a
        // root.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, W(u"Software\\kvtest"), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, m_root.out(), nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        // The root handle is closed before its key is deleted. The result of the deletion is not
        // checked, so cleaning up cannot fail a case that passed.
        m_root.Reset();
        RegDeleteTreeW(HKEY_CURRENT_USER, W(u"Software\\kvtest"));
    }

    // Declared before m_root, so it is constructed first and destroyed last, and a handle still
    // held by m_root is gone before the store is.
    ScratchStore m_store;
    Key m_root;
};

TEST_P(RegistrySemantics, Case) {
    GetParam().run(m_root.get());
}

INSTANTIATE_TEST_SUITE_P(Registry, RegistrySemantics, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here and
                             // needs each name to be unique, which limits what an entry of kCases
                             // may be called.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kvtest
