// reg import: what a .reg file may hold and what it does to the registry, and the files that
// are refused whole, with the line that could not be read, leaving the registry as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "support/utf16_bytes.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Feeds .reg text to the tool and compares its exit status, its messages and a textual snapshot of
// the registry with exact expectations. One group of tests shows what is accepted: encodings,
// loose spelling, deletions and repeated keys. Another shows that one bad line refuses a file
// before anything is applied, by comparing snapshots from before and after. A snapshot line reads
// [KEY] NAME = TYPE:BYTES, with the type as a number and the data in hex, so REG_SZ data shows as
// UTF-16LE with its terminating zero.
const char kHeader[] = "Windows Registry Editor Version 5.00\n";

// The mark goes in front as the raw bytes FF FE, which is U+FEFF with its low byte first, and
// tells the reader the byte order.
std::string Utf16File(const std::string& utf8, bool bom) {
    return (bom ? std::string("\xFF\xFE") : std::string()) + Utf16LeBytes(U16(utf8));
}

// Gives REG_DWORD data, low byte first: 1 becomes 01 00 00 00. The brace list keeps the zeros as
// characters, where a C string would stop at the first.
std::string Dword(uint32_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                       static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

class RegImportTest : public StoreTest {
protected:
    // Tests that expect the file's path in a message build it themselves and call RunTool
    // directly, since this helper does not hand the path back.
    ToolResult Import(const std::string& bytes, const std::string& name = "in.reg") {
        const std::string path = store.Dir().File(name);
        WriteFileBytes(path, bytes);
        return RunTool({"reg", "import", path});
    }
};

TEST_F(RegImportTest, EveryEncodingIsRead) {
    // The name and the data hold characters of two and three bytes in UTF-8, so a file read in the
    // wrong encoding cannot give the expected snapshot.
    const std::string text =
        std::string(kHeader) +
        "\n[HKEY_LOCAL_MACHINE\\software\\enc]\n\"\u00e9t\u00e9\"=\"\u4e2d\"\n";
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {
        {"UTF-8", text},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + text},
        {"UTF-16LE with its mark, CRLF", Utf16File(text, true)},
        {"UTF-8, CRLF",
         [&] {
             // The tool has to take each pair as one line end, not as text after the closing
             // bracket or quote.
             std::string crlf;
             for (char c : text)
                 crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }()},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        // The key goes before each round; otherwise an import that did nothing would pass on what
        // the round before had left.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(u"software\\enc"));
        ToolResult run = Import(file.bytes);
        ASSERT_EQ(run.status, 0) << run.err;
        // U+4E2D is stored low byte first as 2d4e, then the terminating zero as 0000.
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\enc"),
                  "[software\\enc]\n[software\\enc] \u00e9t\u00e9 = 1:2d4e0000\n");
    }
}

TEST_F(RegImportTest, AcceptsWhatRegeditAccepts) {
    // Comments, blank lines, short dwords, upper-case hex, blanks around '=', continuation lines
    // with any indentation, a trailing comma, HKEY_CURRENT_USER and the short root names.
    ToolResult run = Import(std::string(kHeader) +
                            "; a comment\n"
                            "\n"
                            "[HKEY_LOCAL_MACHINE\\software\\acc] ; the key\n"
                            "@=\"default\"\n"
                            "\"d\" = dword:A\n"
                            "\"h\"=hex:DE,ad,\\\n"
                            "      be,\\\n"
                            "\tEF,\n"
                            "\"empty\"=hex(0):\n"
                            "\"s\"=\"x\" ; after a value\n"
                            "   ; an indented comment\n"
                            "[HKCU\\software\\user]\n"
                            "\"u\"=hex(7):61,00,00,00,00,00\n"
                            "[HKLM\\software\\acc\\sub]\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // The keys are acc, user and acc\sub; the values are the default one, d, h, empty, s and u. A
    // key line counts even when no value follows it.
    EXPECT_EQ(run.out, "reg import: result 0, keys 3, values 6, deleted 0\n");
    // The default value has an empty name, hence the two blanks before its equals sign. The three
    // lines of h join into deadbeef whatever their case and indentation, the trailing comma adds
    // no byte, and dword:A is padded to 0a000000.
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\acc"),
              "[software\\acc\\sub]\n"
              "[software\\acc]\n"
              "[software\\acc]  = 1:640065006600610075006c0074000000\n"
              "[software\\acc] d = 4:0a000000\n"
              "[software\\acc] empty = 0:\n"
              "[software\\acc] h = 3:deadbeef\n"
              "[software\\acc] s = 1:78000000\n");
    // The hex(7) data is stored as given, byte for byte, here a REG_MULTI_SZ of one string with
    // its closing zeros.
    EXPECT_EQ(Snapshot(HKEY_CURRENT_USER, u"software\\user"),
              "[software\\user]\n[software\\user] u = 7:610000000000\n");
}

TEST_F(RegImportTest, DeletesKeysAndValuesAndSkipsValuesOfDeletedKeys) {
    SetValue(HKEY_LOCAL_MACHINE, u"software\\del\\gone\\deep", u"x", REG_SZ, SzBytes(u"1"));
    SetValue(HKEY_LOCAL_MACHINE, u"software\\del", u"drop", REG_SZ, SzBytes(u"1"));
    SetValue(HKEY_LOCAL_MACHINE, u"software\\del", u"", REG_SZ, SzBytes(u"default"));
    SetValue(HKEY_LOCAL_MACHINE, u"software\\del", u"keep", REG_SZ, SzBytes(u"1"));
    ToolResult run = Import(std::string(kHeader) +
                            "[-HKEY_LOCAL_MACHINE\\software\\del\\gone]\n"
                            "\"ignored\"=\"under a deleted key\"\n"
                            "[-HKEY_LOCAL_MACHINE\\software\\never\\was]\n"
                            "[HKEY_LOCAL_MACHINE\\software\\del]\n"
                            "\"drop\"=-\n"
                            "@=-\n"
                            "\"not there\"=-\n");
    ASSERT_EQ(run.status, 0) << run.err;
    // Three deletions are counted: the tree under gone as one, drop and the default value. What
    // was not there to delete is neither an error nor counted, and the value under the deleted key
    // is not stored, so values stays 0.
    EXPECT_EQ(run.out, "reg import: result 0, keys 1, values 0, deleted 3\n");
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\del"),
              "[software\\del]\n[software\\del] keep = 1:31000000\n");
    // Deleting a key that does not exist must not create its parent on the way.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, u"software\\never"));
}

TEST_F(RegImportTest, LaterLinesOverrideEarlierOnes) {
    // The second block changes the type as well as the data, from REG_DWORD to REG_SZ, so nothing
    // of the first may remain.
    ToolResult run = Import(std::string(kHeader) +
                            "[HKEY_LOCAL_MACHINE\\software\\twice]\n\"v\"=dword:1\n"
                            "[HKEY_LOCAL_MACHINE\\software\\twice]\n\"v\"=\"text\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\twice"),
              "[software\\twice]\n[software\\twice] v = 1:7400650078007400"
              "0000\n");
}

struct RefusedFile {
    const char* what;
    std::string body;  // after a valid first part that would change the registry
    size_t line;       // the line named in the refusal
    const char* reason;
};

// Each body follows the header and a block that sets a value and creates a key (lines 1-4),
// so the refusal also shows that nothing before the bad line was applied.
const char kValidStart[] =
    "Windows Registry Editor Version 5.00\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\software\\sentinel]\n"
    "\"v\"=dword:00000002\n";

std::vector<RefusedFile> RefusedFiles() {
    // The last two bodies depend on their exact bytes: one ends in a backslash with no line feed,
    // the other has C3, which starts a two-byte UTF-8 sequence, followed by 28, which cannot
    // continue one.
    return {
        {"root outside the two", "[HKEY_CLASSES_ROOT\\x]\n", 5,
         "the key \"HKEY_CLASSES_ROOT\\x\" is outside HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER"},
        {"HKEY_USERS", "\n\n[HKEY_USERS\\.DEFAULT\\x]\n", 7,
         "the key \"HKEY_USERS\\.DEFAULT\\x\" is outside HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER"},
        {"no root", "[software\\x]\n", 5, "\"software\\x\" is not a registry key path"},
        {"deleting a root", "[-HKEY_LOCAL_MACHINE]\n", 5, "a whole root cannot be deleted"},
        {"empty key part", "[HKEY_LOCAL_MACHINE\\a\\\\b]\n", 5,
         "the key path \"HKEY_LOCAL_MACHINE\\a\\\\b\" has an empty part"},
        {"no closing bracket", "[HKEY_LOCAL_MACHINE\\a\n", 5, "the key line has no closing ]"},
        {"stray text", "hello\n", 5, "expected [KEY], \"NAME\"=DATA, @=DATA or a ; comment"},
        {"no equals", "\"a\" \"b\"\n", 5, "the value name is not followed by ="},
        {"no data", "\"a\"=\n", 5, "the value has no data"},
        {"unknown data", "\"a\"=str:x\n", 5,
         "the data is none of \"TEXT\", dword:, hex: or hex(TYPE):"},
        {"open string", "\"a\"=\"abc\n", 5, "the string has no closing quote"},
        {"open name", "\"abc=1\n", 5, "the value name has no closing quote"},
        {"unknown escape", "\"a\"=\"\\q\"\n", 5, "unknown escape \\q in the string"},
        {"zero in a name", "\"a\\0b\"=\"x\"\n", 5, "unknown escape \\0 in the value name"},
        {"text after a string", "\"a\"=\"b\" c\n", 5,
         "unexpected text after the end of the line's entry"},
        {"dword too long", "\"a\"=dword:123456789\n", 5, "dword: needs 1 to 8 hexadecimal digits"},
        {"dword not hex", "\"a\"=dword:xyz\n", 5, "dword: needs 1 to 8 hexadecimal digits"},
        {"bad hex byte", "\"a\"=hex:01,zz\n", 5,
         "hex data holds something that is not a hexadecimal byte"},
        {"missing comma", "\"a\"=hex:01 02\n", 5, "hex bytes must be separated by commas"},
        {"three digits", "\"a\"=hex:123\n", 5, "a hex byte has more than two digits"},
        {"bad hex type", "\"a\"=hex(xyz):01\n", 5,
         "hex(TYPE) needs a type of 1 to 8 hexadecimal digits"},
        {"text after a continuation", "\"a\"=hex:01,\\ x\n", 5,
         "a backslash that continues hex data must end its line"},
        {"bad byte on a continuation line", "\"a\"=hex:01,\\\n  02,\\\n  0123\n", 7,
         "a hex byte has more than two digits"},
        {"continuation past the end", "\"a\"=hex:01,\\", 5,
         "the hex data goes on past the end of the file"},
        {"not UTF-8", "\"a\"=\"ok\"\n\"b\"=\"\xC3\x28\"\n", 6,
         "the line is neither UTF-16LE (with a byte-order mark) nor UTF-8 text"},
    };
}

// What the refused files could change: the key their valid start writes (a root deleted would
// take it too) and every key their bad lines name, each with all below it.
std::string KeysTheFilesName() {
    const struct {
        HKEY root;
        const char16_t* name;
        const char16_t* key;
    } keys[] = {{HKEY_LOCAL_MACHINE, u"HKLM", u"software\\sentinel"},
                {HKEY_LOCAL_MACHINE, u"HKLM", u"software\\x"},
                {HKEY_LOCAL_MACHINE, u"HKLM", u"x"},
                {HKEY_LOCAL_MACHINE, u"HKLM", u"a"},
                {HKEY_CLASSES_ROOT, u"HKCR", u"x"},
                {HKEY_USERS, u"HKU", u".DEFAULT\\x"}};
    std::string text;
    // The root and key head each snapshot because x is looked up under two roots, and a change
    // under one must not read as the other.
    for (const auto& key : keys)
        text += U8(key.name) + "\\" + U8(key.key) + ":\n" + Snapshot(key.root, key.key);
    return text;
}

TEST_F(RegImportTest, RefusedFilesNameTheirLineAndChangeNothing) {
    // The files would set v to 2; starting from 1 makes even that first step visible.
    SetValue(HKEY_LOCAL_MACHINE, u"software\\sentinel", u"v", REG_DWORD, Dword(1));
    const std::string before = KeysTheFilesName();
    for (const RefusedFile& file : RefusedFiles()) {
        SCOPED_TRACE(file.what);
        const std::string path = store.Dir().File("bad.reg");
        WriteFileBytes(path, kValidStart + file.body);
        ToolResult run = RunTool({"reg", "import", path});
        EXPECT_EQ(run.status, 65);
        EXPECT_EQ(run.err, "kvconfig: " + path + " line " + std::to_string(file.line) + ": " +
                               file.reason + "; nothing was imported\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(KeysTheFilesName(), before);
    }
}

TEST_F(RegImportTest, FilesThatAreNotRegFilesAreRefusedAtLineOne) {
    const struct {
        const char* what;
        std::string bytes;
        const char* reason;
    } files[] = {
        {"empty", "", "not a .reg file: it is empty"},
        {"other text", "[HKEY_LOCAL_MACHINE\\software\\x]\n",
         "not a .reg file: the first line is not \"Windows Registry Editor Version 5.00\""},
        {"an XML file", "<?xml version=\"1.0\"?>\n<tallowin_configuration/>\n",
         "not a .reg file: the first line is not \"Windows Registry Editor Version 5.00\""},
        {"version 4", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\software\\x]\n",
         "REGEDIT4 files are not read; the first line must be \"Windows Registry Editor Version "
         "5.00\""},
        {"UTF-16 big-endian", "\xFE\xFF\x00W",
         "UTF-16 big-endian files are not read; write "
         "UTF-16LE or UTF-8"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.what);
        const std::string path = store.Dir().File("not.reg");
        WriteFileBytes(path, file.bytes);
        ToolResult run = RunTool({"reg", "import", path});
        EXPECT_EQ(run.status, 65);
        EXPECT_EQ(run.err,
                  "kvconfig: " + path + " line 1: " + file.reason + "; nothing was imported\n");
    }
    ToolResult missing = RunTool({"reg", "import", store.Dir().File("missing.reg")});
    // A file that cannot be opened gets 66 and a message without a line number, unlike the 65 for
    // content that was read and refused.
    EXPECT_EQ(missing.status, 66);
    EXPECT_EQ(missing.err, "kvconfig: cannot read the .reg file " +
                               store.Dir().File("missing.reg") + ": No such file or directory\n");
}

TEST_F(RegImportTest, ReadsStandardInput) {
    // A dash in place of the path makes the tool read its standard input, given here as RunTool's
    // second argument. The key follows the header at once: no blank line is needed between them.
    ToolResult run =
        RunTool({"reg", "import", "-"},
                std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\software\\in]\n\"v\"=\"1\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software\\in"),
              "[software\\in]\n[software\\in] v = 1:31000000\n");
}

}  // namespace
}  // namespace kvtest
