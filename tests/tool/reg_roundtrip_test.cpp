// .reg files written by reg export and read back by reg import: every value type, names and data
// outside ASCII, quotes and backslashes, empty and long values come back byte for byte; the text
// itself is regedit's (line layout, wrapping, encodings).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Held without a root name because the registry calls take the root as a separate HKEY. Fill and
// Clear use it as it stands; KeyArgument hands the same text to the tool.
const std::u16string kKey = u"software\\Quillmar\\Tallowin\\roundtrip";

// Takes ints so that bytes above 0x7F, such as 0xEF, can be listed without a cast at each call.
// The length comes from the list, so zero bytes are kept: {1, 0, 0, 0} gives a string of four
// bytes.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes)
        out.push_back(static_cast<char>(b));
    return out;
}

// Byte i is i * 7 + 1 cut to eight bits: 01, 08, 0f, 16, 1d and so on. As 7 and 256 share no
// factor, 256 bytes pass before one repeats, so a byte lost or moved where a long value wraps
// changes the comparison.
std::string Counting(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>(i * 7 + 1));
    return out;
}

// The data is the raw bytes as stored, with no check against the type. That lets a case pair
// REG_DWORD with three bytes or REG_SZ with an odd number of bytes.
struct ValueCase {
    std::u16string name;
    DWORD type;
    std::string data;
};

// One value of each shape the writer treats differently.
std::vector<ValueCase> EveryShape() {
    // Strings with a zero inside are built with an explicit length, since the constructor that
    // takes only a pointer would stop at the first zero: "one\0two\0" is 3 + 1 + 3 + 1 = 8 units.
    // The substr(0, 4) keeps just the two units of "ab". The list has 26 entries, and the counts
    // expected in FileAndStdoutFormsGiveBackEveryValue depend on that, so adding or removing one
    // means changing them too.
    return {
        {u"", REG_SZ, SzBytes(u"the default value")},
        {u"plain", REG_SZ, SzBytes(u"hello world")},
        {u"quotes \"and\" back\\slashes\\", REG_SZ, SzBytes(u"C:\\dir\\\"q\"\\\\end\\")},
        {u"empty", REG_SZ, SzBytes(u"")},
        {u"no bytes at all", REG_SZ, ""},
        {u"na\u00efve \u540d\u524d \U0001F511", REG_SZ,
         SzBytes(u"\u00fc\u00df \u4e2d\u6587 \U0001F600")},
        {u"line ends", REG_SZ, SzBytes(u"one\r\ntwo\nthree\r")},
        {u"inner zero", REG_SZ, SzBytes(std::u16string(u"a\0b", 3))},
        {u"no terminator", REG_SZ, SzBytes(u"ab").substr(0, 4)},
        {u"odd length", REG_SZ, Bytes({0x41, 0x00, 0x42})},
        {u"lone surrogate", REG_SZ, SzBytes(std::u16string(1, u'\xD800'))},
        {u"expand", REG_EXPAND_SZ, SzBytes(u"%SystemRoot%\\system32")},
        {u"multi", REG_MULTI_SZ, SzBytes(std::u16string(u"one\0two\0", 8))},
        {u"dword", REG_DWORD, Bytes({0xEF, 0xBE, 0xAD, 0xDE})},
        {u"dword zero", REG_DWORD, Bytes({0, 0, 0, 0})},
        {u"short dword", REG_DWORD, Bytes({1, 2, 3})},
        {u"big endian", REG_DWORD_BIG_ENDIAN, Bytes({0x12, 0x34, 0x56, 0x78})},
        {u"qword", REG_QWORD, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11})},
        {u"binary empty", REG_BINARY, ""},
        {u"binary long", REG_BINARY, Counting(300)},
        {u"none", REG_NONE, Bytes({0xAA})},
        {u"type 0x100", 0x100, Bytes({1, 2})},
        {u"type high", 0x80000000u, Bytes({3})},
        {std::u16string(200, u'n'), REG_BINARY, Counting(5)},
        {u"name with\nline end", REG_SZ, SzBytes(u"x")},
        {u"long string", REG_SZ, SzBytes(std::u16string(3000, u'\u00e9'))},
    };
}

class RegRoundTripTest : public StoreTest {
protected:
    // Builds four keys: kKey, its child, the empty grandchild and [brackets]. With the 26 values
    // of EveryShape and the child's v, they hold 27 values.
    void Fill() {
        for (const ValueCase& value : EveryShape())
            SetValue(HKEY_LOCAL_MACHINE, kKey, value.name, value.type, value.data);
        SetValue(HKEY_LOCAL_MACHINE, kKey + u"\\child \u00e4", u"v", REG_DWORD,
                 Bytes({1, 0, 0, 0}));
        // A key without values has no value line to carry it, so it survives the round trip only
        // if the export writes a line for the key itself.
        CreateKey(HKEY_LOCAL_MACHINE, kKey + u"\\child \u00e4\\empty grandchild");
        // Key lines in the text are enclosed in brackets, so a name with brackets of its own shows
        // whether the import finds the right closing one.
        CreateKey(HKEY_LOCAL_MACHINE, kKey + u"\\[brackets]");
    }
    // Returns void because the ASSERT macros leave the function with a plain return.
    void Clear() {
        ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kKey.c_str())),
                  ERROR_SUCCESS);
        // The result is ignored on purpose: the tree deletion may have removed the key itself
        // already. The check that follows decides whether kKey is really gone.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kKey.c_str()));
        ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kKey));
    }
    // Has no root in front; the tool then takes HKEY_LOCAL_MACHINE, which is where Fill writes.
    std::string KeyArgument() const { return U8(kKey); }
};

// Exports the same keys once to a file and once to stdout, then imports each text into a cleared
// key and compares snapshots.
TEST_F(RegRoundTripTest, FileAndStdoutFormsGiveBackEveryValue) {
    Fill();
    const std::string before = Snapshot(HKEY_LOCAL_MACHINE, kKey);
    // Guards the comparisons below: if Fill had written nothing, an empty snapshot before and
    // after would count as equal.
    ASSERT_NE(before.find("[software\\Quillmar\\Tallowin\\roundtrip\\[brackets]]"),
              std::string::npos);

    const std::string file = store.Dir().File("export.reg");
    ToolResult exported = RunTool({"reg", "export", file, KeyArgument()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "reg export: result 0, keys 4, values 27\n");
    ToolResult printed = RunTool({"reg", "export", "-", KeyArgument()});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string utf8_file = store.Dir().File("stdout.reg");
    // Import is given a path, so the printed text is saved unchanged and becomes the second input,
    // in UTF-8 where the first is UTF-16.
    WriteFileBytes(utf8_file, printed.out);

    for (const std::string& path : {file, utf8_file}) {
        SCOPED_TRACE(path);
        // Without this the values left by Fill, or by the first pass, would satisfy the comparison
        // even if the import wrote nothing.
        Clear();
        ToolResult imported = RunTool({"reg", "import", path});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.out, "reg import: result 0, keys 4, values 27, deleted 0\n");
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kKey), before);
    }
}

TEST_F(RegRoundTripTest, FileIsUtf16WithByteOrderMarkAndCrlfAndStdoutIsUtf8WithLf) {
    Fill();
    const std::string file = store.Dir().File("export.reg");
    ASSERT_EQ(RunTool({"reg", "export", file, KeyArgument()}).status, 0);
    const std::string bytes = ReadFileBytes(file);
    // Pure ASCII, so its UTF-16 little-endian form is each character followed by a zero byte. The
    // loop below builds that after the two bytes of the mark: 40 characters become 80 bytes, 82
    // with the mark.
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::string expected_start = "\xFF\xFE";
    for (char c : header)
        expected_start += std::string(1, c) + '\0';
    ASSERT_EQ(bytes.substr(0, expected_start.size()), expected_start);
    // Every line end is CR LF.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        if (bytes[i] == '\n' && bytes[i + 1] == '\0') {
            ASSERT_TRUE(bytes[i - 2] == '\r' && bytes[i - 1] == '\0') << "at " << i;
        }
    }

    ToolResult printed = RunTool({"reg", "export", "-", KeyArgument()});
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix that doesn't scan the whole text.
    EXPECT_EQ(printed.out.rfind("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\", 0),
              0u);
    // The value "line ends" has carriage returns in its data, so this also shows that they don't
    // reach the printed text as they are.
    EXPECT_EQ(printed.out.find('\r'), std::string::npos);
    // The last character of the name is a surrogate pair in the registry's UTF-16 and has to come
    // out as one four-byte UTF-8 sequence, not as two separate halves.
    EXPECT_NE(printed.out.find("\"na\u00efve \u540d\u524d \U0001F511\"=\""), std::string::npos);
    // The text ends with the blank line that closes the last key.
    EXPECT_EQ(printed.out.substr(printed.out.size() - 3), "]\n\n");
}

// The exact text for one value of each form, as regedit writes it: the default value first
// when it is first in the key's order, dword as eight digits, hex wrapped after the byte whose
// comma passes column 76, continuation lines indented by two spaces.
TEST_F(RegRoundTripTest, TextIsRegeditsLayout) {
    // The names are chosen for their length, as the text before the first byte counts towards the
    // wrapping column. "b23"=hex: takes 10 columns and each byte with its comma 3 more.
    const std::u16string key = u"software\\layout";
    SetValue(HKEY_LOCAL_MACHINE, key, u"", REG_DWORD, Bytes({5, 0, 0, 0}));
    // With 22 bytes and their commas the line is at 10 + 66 = 76, which is not past the limit. The
    // 23rd byte is the last and has no comma, so the line ends at column 78 unwrapped. The
    // explicit length is needed because the data begins with a zero byte.
    SetValue(HKEY_LOCAL_MACHINE, key, u"b23", REG_BINARY,
             std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"
                         "\x12\x13\x14\x15\x16",
                         23));
    // One byte more gives the 23rd byte a comma, at column 79. That passes 76, so the line breaks
    // there and 17 stands alone on the next one.
    SetValue(HKEY_LOCAL_MACHINE, key, u"b24", REG_BINARY,
             std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"
                         "\x12\x13\x14\x15\x16\x17",
                         24));
    // Long enough for a second break. A continuation line starts with two spaces, so it passes 76
    // at 2 + 25 * 3 = 77 and holds 25 bytes, 17 to 2f; the last two bytes go on a third line.
    std::string b50;
    for (int i = 0; i < 50; ++i)
        b50.push_back(static_cast<char>(i));
    SetValue(HKEY_LOCAL_MACHINE, key, u"b50", REG_BINARY, b50);
    // The longer name and the (2) move the first break: "exp_long"=hex(2): takes 18 columns, and
    // 18 + 20 * 3 = 78 is the first sum above 76, so this line holds 20 bytes.
    SetValue(HKEY_LOCAL_MACHINE, key, u"exp_long", REG_EXPAND_SZ, SzBytes(u"%PATH%;x%PATH%;x"));
    SetValue(HKEY_LOCAL_MACHINE, key, u"s", REG_SZ, SzBytes(u"a \"b\" c\\d"));
    // A qword has no number form in the text: its bytes are written in stored order after hex(b).
    // The dword above is turned round instead, from 05 00 00 00 to 00000005.
    SetValue(HKEY_LOCAL_MACHINE, key + u"\\sub", u"q", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    SetValue(HKEY_LOCAL_MACHINE, key + u"\\sub", u"t", 0xffff, Bytes({0xaa}));

    ToolResult run = RunTool({"reg", "export", "-", "software\\layout"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A blank line comes before each key and after the last one. Compared as a whole, so a stray
    // space or a missing line end fails too.
    EXPECT_EQ(
        run.out,
        "Windows Registry Editor Version 5.00\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\software\\layout]\n"
        "@=dword:00000005\n"
        "\"b23\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16\n"
        "\"b24\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17\n"
        "\"b50\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
        "  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,2d,2e,2f,\\\n"
        "  30,31\n"
        "\"exp_long\"=hex(2):25,00,50,00,41,00,54,00,48,00,25,00,3b,00,78,00,25,00,50,00,\\\n"
        "  41,00,54,00,48,00,25,00,3b,00,78,00,00,00\n"
        "\"s\"=\"a \\\"b\\\" c\\\\d\"\n"
        "\n"
        "[HKEY_LOCAL_MACHINE\\software\\layout\\sub]\n"
        "\"q\"=hex(b):01,02,03,04,05,06,07,08\n"
        "\"t\"=hex(ffff):aa\n"
        "\n");
}

TEST_F(RegRoundTripTest, ExportListsKeysAndValuesInTheRegistrysEnumerationOrder) {
    // Written in an order that is neither sorted nor reversed; the export follows whatever order
    // the registry enumerates.
    for (const char16_t* name : {u"m", u"z", u"a", u"k"}) {
        SetValue(HKEY_LOCAL_MACHINE, u"software\\order", name, REG_DWORD, Bytes({1, 0, 0, 0}));
        CreateKey(HKEY_LOCAL_MACHINE, std::u16string(u"software\\order\\") + name);
    }
    std::string expected_values;
    std::string expected_keys;
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(u"software\\order"), 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    char16_t name[64];
    // Runs until the first call that doesn't succeed, which is how enumeration reports that the
    // index is past the last entry.
    for (DWORD i = 0;; ++i) {
        // Set again on each pass because the call overwrites it: it goes in as the size of the
        // buffer and comes back as the length of the name without its terminator. Left alone, the
        // next name would be limited to the length of the previous one.
        DWORD chars = 64;
        if (RegEnumValueW(key, i, reinterpret_cast<LPWSTR>(name), &chars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        expected_values += "\"" + U8(std::u16string(name, chars)) + "\"=dword:00000001\n";
    }
    for (DWORD i = 0;; ++i) {
        DWORD chars = 64;
        if (RegEnumKeyExW(key, i, reinterpret_cast<LPWSTR>(name), &chars, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        // The line end in front is the blank line that separates a key from what precedes it. The
        // keys hold no values, so nothing stands between one and the next.
        expected_keys +=
            "\n[HKEY_LOCAL_MACHINE\\software\\order\\" + U8(std::u16string(name, chars)) + "]\n";
    }
    RegCloseKey(key);
    ToolResult run = RunTool({"reg", "export", "-", "software\\order"});
    EXPECT_EQ(run.out,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\software\\order]\n" +
                  expected_values + expected_keys + "\n");
}

// The test writes a value at root and key through the registry, then passes argument to the tool,
// so the two show which key the tool understood.
struct ExportKeyCase {
    const char* argument;  // null: no KEY argument
    HKEY root;
    const char16_t* key;
    const char* block;  // the first key line of the export
};

TEST_F(RegRoundTripTest, KeyArgumentChoosesTheRootAndDefaultsToTheClientKey) {
    // In the first case the value is set one level below the key that is expected, as its block
    // names the parent. The last case covers the short root name and a backslash at the end,
    // neither of which appears in the exported line.
    const ExportKeyCase cases[] = {
        {nullptr, HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\x",
         "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin]"},
        {"software\\a", HKEY_LOCAL_MACHINE, u"software\\a", "[HKEY_LOCAL_MACHINE\\software\\a]"},
        {"HKEY_LOCAL_MACHINE\\software\\b", HKEY_LOCAL_MACHINE, u"software\\b",
         "[HKEY_LOCAL_MACHINE\\software\\b]"},
        {"HKEY_CURRENT_USER\\software\\c", HKEY_CURRENT_USER, u"software\\c",
         "[HKEY_CURRENT_USER\\software\\c]"},
        {"HKCU\\software\\d\\", HKEY_CURRENT_USER, u"software\\d",
         "[HKEY_CURRENT_USER\\software\\d]"},
    };
    for (const ExportKeyCase& c : cases) {
        SCOPED_TRACE(c.argument ? c.argument : "(none)");
        SetValue(c.root, c.key, u"v", REG_SZ, SzBytes(u"1"));
        std::vector<std::string> args = {"reg", "export", "-"};
        if (c.argument)
            args.push_back(c.argument);
        ToolResult run = RunTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        // The line ends around the block make it match a complete key line after a blank one, not
        // the beginning of a longer key name.
        EXPECT_NE(run.out.find(std::string("\n\n") + c.block + "\n"), std::string::npos) << run.out;
    }
    // The same name under the other root is a different key.
    ToolResult missing = RunTool({"reg", "export", "-", "HKEY_CURRENT_USER\\software\\a"});
    EXPECT_EQ(missing.status, 66);
    EXPECT_EQ(missing.err, "kvconfig: the key HKEY_CURRENT_USER\\software\\a does not exist\n");
    // A root the tool doesn't handle is an error in the argument, status 64, whereas a missing key
    // under a root it does handle is 66.
    ToolResult outside = RunTool({"reg", "export", "-", "HKEY_USERS\\x"});
    EXPECT_EQ(outside.status, 64);
    EXPECT_NE(outside.err.find("outside HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER"),
              std::string::npos);
}

TEST_F(RegRoundTripTest, FileThatCannotBeWrittenIsStatus73AndNamesIt) {
    // The key has to exist, or the run would fail with status 66 for the key and say nothing about
    // the file.
    SetValue(HKEY_LOCAL_MACHINE, u"software\\w", u"v", REG_SZ, SzBytes(u"1"));
    // The folders are absent from the path, so opening the file fails; the tool is expected to
    // report that and not to create them.
    const std::string file = store.Dir().File("no/such/folder/out.reg");
    ToolResult run = RunTool({"reg", "export", file, "software\\w"});
    EXPECT_EQ(run.status, 73);
    EXPECT_EQ(run.err, "kvconfig: cannot write " + file + ": No such file or directory\n");
    EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace kvtest
