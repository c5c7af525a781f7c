// reg add, reg query and reg delete of the built tool: each type reg add takes, read back with
// reg query and with reg export; data that is not of its type and values that exist change
// nothing; each kind of deletion, and nothing deleted without /f.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// The same key in three spellings: for registry calls, which take the root separately; for the
// command line, with the short root name; and for the tool's output, which spells the root out.
// They must be changed together.
const std::u16string kKey = u"software\\Quillmar\\Tallowin\\verbs";
const std::string kKeyArg = "HKLM\\software\\Quillmar\\Tallowin\\verbs";
const std::string kKeyLine = "HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\verbs";

// Puts the key between the verb and the switches, the order in which the tests here give them. The
// words are taken by value, so the copy can be extended and returned.
std::vector<std::string> Command(std::vector<std::string> words, const std::string& key,
                                 const std::vector<std::string>& switches) {
    words.push_back(key);
    words.insert(words.end(), switches.begin(), switches.end());
    return words;
}

// One row serves three runs: the add itself, a query for the single value and a search in the
// export of the whole key.
struct AddCase {
    std::vector<std::string> switches;  // after "reg add KEY"
    std::string query;                  // reg query /v's value line
    std::string exported;               // the value's line in reg export
};

// The first switch must name the value, with /ve or with /v and the name, because the test reads
// it back from the first two entries. Names must differ, even beyond case, since the rows go to
// one key without /f. Some results aren't obvious: " 010" is decimal ten, 0xa, not octal; "abc"
// has an odd number of digits and gets a leading zero, 0a bc; REG_NONE stores "a" as UTF-16 with
// its terminator, 61 00 00 00.
const AddCase kAdds[] = {
    {{"/v", "sz", "/d", "hello world"},
     "    sz    REG_SZ    hello world",
     "\"sz\"=\"hello world\""},
    {{"/ve", "/d", "def"}, "    (Default)    REG_SZ    def", "@=\"def\""},
    {{"/v", "no data"}, "    no data    REG_SZ    ", "\"no data\"=\"\""},
    {{"/v", "ex", "/t", "REG_EXPAND_SZ", "/d", "%T%\\x"},
     "    ex    REG_EXPAND_SZ    %T%\\x",
     "\"ex\"=hex(2):25,00,54,00,25,00,5c,00,78,00,00,00"},
    {{"/v", "ms", "/t", "REG_MULTI_SZ", "/d", "a\\0b\\0"},
     "    ms    REG_MULTI_SZ    a\\0b",
     "\"ms\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
    {{"/v", "ms sep", "/t", "reg_multi_sz", "/s", ";", "/d", "x;y"},
     "    ms sep    REG_MULTI_SZ    x\\0y",
     "\"ms sep\"=hex(7):78,00,00,00,79,00,00,00,00,00"},
    {{"/v", "ms empty", "/t", "REG_MULTI_SZ", "/d", ""},
     "    ms empty    REG_MULTI_SZ    ",
     "\"ms empty\"=hex(7):00,00"},
    {{"/v", "dw", "/t", "REG_DWORD", "/d", "4294967295"},
     "    dw    REG_DWORD    0xffffffff",
     "\"dw\"=dword:ffffffff"},
    {{"-v", "dw dash", "-t", "REG_DWORD", "-d", "0x10"},
     "    dw dash    REG_DWORD    0x10",
     "\"dw dash\"=dword:00000010"},
    {{"/V", "dw lead", "/T", "REG_DWORD", "/D", " 010"},
     "    dw lead    REG_DWORD    0xa",
     "\"dw lead\"=dword:0000000a"},
    {{"/v", "be", "/t", "REG_DWORD_BIG_ENDIAN", "/d", "0x12345678"},
     "    be    REG_DWORD_BIG_ENDIAN    0x12345678",
     "\"be\"=hex(5):12,34,56,78"},
    {{"/v", "qw", "/t", "REG_QWORD", "/d", "0x1122334455667788"},
     "    qw    REG_QWORD    0x1122334455667788",
     "\"qw\"=hex(b):88,77,66,55,44,33,22,11"},
    {{"/v", "qw max", "/t", "REG_QWORD", "/d", "18446744073709551615"},
     "    qw max    REG_QWORD    0xffffffffffffffff",
     "\"qw max\"=hex(b):ff,ff,ff,ff,ff,ff,ff,ff"},
    {{"/v", "bin", "/t", "REG_BINARY", "/d", "01abFF"},
     "    bin    REG_BINARY    01ABFF",
     "\"bin\"=hex:01,ab,ff"},
    {{"/v", "bin odd", "/t", "REG_BINARY", "/d", "abc"},
     "    bin odd    REG_BINARY    0ABC",
     "\"bin odd\"=hex:0a,bc"},
    {{"/v", "none", "/t", "REG_NONE", "/d", "a"},
     "    none    REG_NONE    61000000",
     "\"none\"=hex(0):61,00,00,00"},
    {{"/v", "n\u00e4me \u4e2d", "/d", "\u20ac \u2603"},
     "    n\u00e4me \u4e2d    REG_SZ    \u20ac \u2603",
     "\"n\u00e4me \u4e2d\"=\"\u20ac \u2603\""},
};

class RegAddTest : public StoreTest {};

TEST_F(RegAddTest, EachTypeReadsBackThroughQueryAndExport) {
    for (const AddCase& add : kAdds) {
        ToolResult run = RunTool(Command({"reg", "add"}, kKeyArg, add.switches));
        ASSERT_EQ(run.status, 0) << add.query << "\n" << run.err;
        EXPECT_EQ(run.out, "reg add: result 0\n");
    }
    // Exported once after all the adds, so each row is looked up in a text that holds the others
    // as well.
    ToolResult exported = RunTool({"reg", "export", "-", kKeyArg});
    ASSERT_EQ(exported.status, 0) << exported.err;
    for (const AddCase& add : kAdds) {
        // The conditional yields a new string in both branches, and binding it to a const
        // reference keeps it alive to the end of the loop body. For the unnamed value the name is
        // empty, which selects /ve below.
        const std::string& name = add.switches[0] == "/ve" ? std::string() : add.switches[1];
        std::vector<std::string> which =
            name.empty() ? std::vector<std::string>{"/ve"} : std::vector<std::string>{"/v", name};
        ToolResult run = RunTool(Command({"reg", "query"}, kKeyArg, which));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "\n" + kKeyLine + "\n" + add.query + "\n\n");
        // The line ends on both sides demand the whole line. This works only while the rows are
        // short enough not to be wrapped by the export.
        EXPECT_NE(exported.out.find("\n" + add.exported + "\n"), std::string::npos)
            << add.exported << " is not in\n"
            << exported.out;
    }
}

// The reason is a part of the message, not all of it; the status tells a wrong value from a wrong
// command line.
struct RefusedAdd {
    std::vector<std::string> switches;
    int status;
    const char* reason;  // in the one line on stderr
};

// Status 65 is for data that doesn't fit its type, 64 for switches that are missing, unknown,
// repeated or in conflict. The numbers sit just past the limit: 4294967296 is one more than the
// largest REG_DWORD, which kAdds shows being accepted, and 18446744073709551616 is one more than
// the largest REG_QWORD.
const RefusedAdd kRefused[] = {
    {{"/v", "bad", "/t", "REG_DWORD", "/d", "12x"}, 65, "must be a number"},
    {{"/v", "bad", "/t", "REG_DWORD", "/d", "4294967296"}, 65, "at most 32 bits: 4294967296"},
    {{"/v", "bad", "/t", "REG_DWORD", "/d", "-1"}, 65, "must be a number"},
    {{"/v", "bad", "/t", "REG_DWORD", "/d", "0x"}, 65, "must be a number"},
    {{"/v", "bad", "/t", "REG_QWORD", "/d", "18446744073709551616"}, 65, "at most 64 bits"},
    {{"/v", "bad", "/t", "REG_BINARY", "/d", "0g"}, 65, "must be hexadecimal digits: 0g"},
    {{"/v", "bad", "/t", "REG_MULTI_SZ", "/d", "a\\0\\0b"}, 65, "an empty string in it"},
    {{"/v", "bad", "/t", "REG_MULTI_SZ", "/s", "ab", "/d", "xaby"}, 65, "must be one character"},
    {{"/v", "bad", "/t", "REG_DWORD"}, 64, "a REG_DWORD needs its number in /d"},
    {{"/v", "bad", "/t", "REG_LINK", "/d", "x"}, 64, "does not take the type REG_LINK"},
    {{"/v", "bad", "/s", "#", "/d", "x"}, 64, "/s SEP is for REG_MULTI_SZ data only"},
    {{"/v", "bad", "/ve", "/d", "x"}, 64, "/v, /ve and /va exclude each other"},
    {{"/v", "bad", "/d", "x", "/d", "y"}, 64, "the switch /d is given twice"},
    {{"/v"}, 64, "the switch /v needs a value"},
    {{"/v", "bad", "/x"}, 64, "unknown switch /x"},
    {{"/v", "bad", "second key"}, 64, "one key only"},
};

TEST_F(RegAddTest, DataThatIsNotOfItsTypeChangesNothing) {
    SetValue(HKEY_LOCAL_MACHINE, kKey, u"kept", REG_SZ, SzBytes(u"x"));
    // Taken from software downwards and not from the target key, so that a key created before the
    // data was refused would show up as well.
    const std::string before = Snapshot(HKEY_LOCAL_MACHINE, u"software");
    for (const RefusedAdd& refused : kRefused) {
        // The key \new doesn't exist, so a refused add must leave without creating it. No row
        // succeeds, which is why one snapshot serves them all.
        ToolResult run = RunTool(Command({"reg", "add"}, kKeyArg + "\\new", refused.switches));
        EXPECT_EQ(run.status, refused.status) << refused.reason << "\n" << run.err;
        EXPECT_NE(run.err.find(refused.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software"), before) << refused.reason;
    }
}

TEST_F(RegAddTest, AnExistingValueIsReplacedOnlyWithF) {
    ASSERT_EQ(RunTool(Command({"reg", "add"}, kKeyArg, {"/v", "v", "/d", "first"})).status, 0);
    // Value names are compared without regard to case, so V meets the v written above. The message
    // below repeats the name as it was typed.
    ToolResult run = RunTool(Command({"reg", "add"}, kKeyArg, {"/v", "V", "/d", "second"}));
    EXPECT_EQ(run.status, 73);
    EXPECT_EQ(run.err, "kvconfig: the value \"V\" of " + kKeyLine +
                           " exists already; /f replaces it. Nothing was written\n");
    // Reads the value back to show that the refusal came before any write: the data is still
    // "first".
    EXPECT_EQ(RunTool(Command({"reg", "query"}, kKeyArg, {"/v", "v"})).out,
              "\n" + kKeyLine + "\n    v    REG_SZ    first\n\n");
    // Replaces the type along with the data, from REG_SZ to REG_DWORD. The switch is written -F to
    // show that the dash and the capital are accepted for /f too.
    run =
        RunTool(Command({"reg", "add"}, kKeyArg, {"/v", "V", "/t", "REG_DWORD", "/d", "2", "-F"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(RunTool(Command({"reg", "query"}, kKeyArg, {"/v", "v"})).out,
              "\n" + kKeyLine + "\n    v    REG_DWORD    0x2\n\n");
}

TEST_F(RegAddTest, AKeyAloneIsCreatedWithItsParentsAndNoValue) {
    ToolResult run = RunTool({"reg", "add", kKeyArg + "\\a\\b"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Snapshot sorts its lines, and a backslash comes before a closing bracket in ASCII, so the
    // deepest key is listed first. There are three key lines and no value line, so the parents
    // were created empty.
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kKey),
              "[" + U8(kKey) + "\\a\\b]\n[" + U8(kKey) + "\\a]\n[" + U8(kKey) + "]\n");
    // Adding it again is no conflict: there is no value to replace.
    EXPECT_EQ(RunTool({"reg", "add", kKeyArg + "\\a\\b"}).status, 0);
}

class RegQueryTest : public StoreTest {};

TEST_F(RegQueryTest, KeysValuesSubkeysAndSearches) {
    SetValue(HKEY_LOCAL_MACHINE, kKey, u"", REG_SZ, SzBytes(u"top"));
    // The explicit length keeps the three zero bytes that would otherwise end the string after the
    // first byte.
    SetValue(HKEY_LOCAL_MACHINE, kKey, u"n", REG_DWORD, std::string("\x05\0\0\0", 4));
    SetValue(HKEY_LOCAL_MACHINE, kKey + u"\\a", u"n", REG_SZ, SzBytes(u"in a"));
    CreateKey(HKEY_LOCAL_MACHINE, kKey + u"\\a\\empty");
    // A type number without a name of its own, to see it printed as REG_UNKNOWN(0x100) with its
    // bytes in hex.
    SetValue(HKEY_LOCAL_MACHINE, kKey + u"\\b", u"odd", 0x100, std::string("\x01\xff", 2));
    const std::string a = kKeyLine + "\\a", b = kKeyLine + "\\b", empty = a + "\\empty";
    struct Case {
        std::vector<std::string> switches;
        std::string out;
    };
    // Without /s the subkeys are listed by path only, and just the direct ones, so a\empty is
    // absent. With /s each key is printed with its values. When a value name is given as well,
    // keys without a match are left out and a count follows: n is in the top key and in a, which
    // makes 2. The name is printed as typed, N, though it was stored as n.
    const Case cases[] = {
        {{},
         "\n" + kKeyLine + "\n    (Default)    REG_SZ    top\n    n    REG_DWORD    0x5\n\n" + a +
             "\n" + b + "\n"},
        {{"/s"},
         "\n" + kKeyLine + "\n    (Default)    REG_SZ    top\n    n    REG_DWORD    0x5\n\n" + a +
             "\n    n    REG_SZ    in a\n\n" + empty + "\n\n" + b +
             "\n    odd    REG_UNKNOWN(0x100)    01FF\n\n"},
        {{"-v", "N", "-s"},
         "\n" + kKeyLine + "\n    N    REG_DWORD    0x5\n\n" + a +
             "\n    N    REG_SZ    in a\n\nSearch complete. Number of matches found: 2\n"},
        {{"/ve", "/s"},
         "\n" + kKeyLine + "\n    (Default)    REG_SZ    top\n\n" +
             "Search complete. Number of matches found: 1\n"},
    };
    for (const Case& c : cases) {
        ToolResult run = RunTool(Command({"reg", "query"}, kKeyArg, c.switches));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // A key with nothing in it, and an unnamed value never set, as reg.exe prints them.
    EXPECT_EQ(RunTool({"reg", "query", empty}).out, "\n");
    // The key a has a value, but not the unnamed one. That is told apart from an unnamed value
    // holding an empty string by the words in parentheses.
    EXPECT_EQ(RunTool({"reg", "query", a, "/ve"}).out,
              "\n" + a + "\n    (Default)    REG_SZ    (value not set)\n");
}

TEST_F(RegQueryTest, WhatDoesNotExistIsExit66WithTheSentence) {
    // The key must exist so that the cases naming a value fail because of the value and not
    // because of the key.
    SetValue(HKEY_LOCAL_MACHINE, kKey, u"n", REG_SZ, SzBytes(u"x"));
    const std::string sentence =
        "kvconfig: The system was unable to find the specified registry key or value: ";
    struct Case {
        std::vector<std::string> words;
        std::string out;
        std::string err;
    };
    // A search with /s that finds nothing still prints its count of 0 on stdout and also reports
    // the error on stderr. The delete cases carry /f, as without it the tool could refuse for that
    // reason instead. None of the cases changes the registry, so their order doesn't matter.
    const Case cases[] = {
        {{"reg", "query", kKeyArg + "\\nokey"}, "", sentence + kKeyLine + "\\nokey\n"},
        {{"reg", "query", kKeyArg, "/v", "none"}, "", sentence + kKeyLine + " value \"none\"\n"},
        {{"reg", "query", kKeyArg, "/v", "none", "/s"},
         "\nSearch complete. Number of matches found: 0\n",
         sentence + kKeyLine + " value \"none\" or below\n"},
        {{"reg", "delete", kKeyArg + "\\nokey", "/f"}, "", sentence + kKeyLine + "\\nokey\n"},
        {{"reg", "delete", kKeyArg, "/v", "none", "/f"},
         "",
         sentence + "the value \"none\" of " + kKeyLine + "\n"},
        {{"reg", "delete", kKeyArg, "/ve", "/f"},
         "",
         sentence + "the unnamed value of " + kKeyLine + "\n"},
    };
    for (const Case& c : cases) {
        ToolResult run = RunTool(c.words);
        EXPECT_EQ(run.status, 66) << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(RegQueryTest, ProtectedStringsArePrintedAsStored) {
    const std::string examples = std::string(KV_TEST_FIXTURES) + "/../../examples/";
    const std::string password = store.Dir().File("password");
    WriteFileBytes(password, "example-password\n");
    // The registry file goes in first and the XML configuration after it; the second import is the
    // one that is given the password file.
    ASSERT_EQ(RunTool({"reg", "import", examples + "client_registry.reg"}).status, 0);
    ToolResult run =
        RunTool({"--password-file", password, "import", examples + "tallowin_configuration.xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string key = "HKLM\\software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client";
    // The stored text isn't written down in the test but taken from an export, and the query is
    // then compared with it.
    ToolResult exported = RunTool({"reg", "export", "-", key});
    const std::string stored_at = "\"client_token\"=\"";
    size_t at = exported.out.find(stored_at);
    ASSERT_NE(at, std::string::npos) << exported.out;
    at += stored_at.size();
    // Cuts from behind the opening quote to the next quote. A quote inside the data would be
    // written with a backslash and end the cut too early, so this relies on the stored text having
    // none.
    const std::string stored = exported.out.substr(at, exported.out.find('"', at) - at);
    // The prefix is 8 characters long. Without this check the test would also pass if the token
    // had been stored in plain form, as query and export would still agree.
    ASSERT_EQ(stored.compare(0, 8, "KVPROT1:"), 0) << stored;
    run = RunTool({"reg", "query", key, "/v", "client_token"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "\nHKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client\n"
              "    client_token    REG_SZ    " +
                  stored + "\n\n");
}

class RegDeleteTest : public StoreTest {
protected:
    // Besides running before each test, it is called again by EachKindDeletesWhatItNamesWithF to
    // put back what the previous case deleted, so it must work on a key that still holds some of
    // these values.
    void SetUp() override {
        SetValue(HKEY_LOCAL_MACHINE, kKey, u"", REG_SZ, SzBytes(u"default"));
        SetValue(HKEY_LOCAL_MACHINE, kKey, u"a", REG_SZ, SzBytes(u"a"));
        SetValue(HKEY_LOCAL_MACHINE, kKey, u"b", REG_DWORD, std::string(4, '\0'));
        SetValue(HKEY_LOCAL_MACHINE, kKey + u"\\sub", u"c", REG_SZ, SzBytes(u"c"));
        CreateKey(HKEY_LOCAL_MACHINE, kKey + u"\\sub\\deeper");
        // Lies in the parent of kKey, where a deletion that reaches too far up would remove it.
        SetValue(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin", u"beside", REG_SZ,
                 SzBytes(u"stays"));
    }
};

// A snapshot made of these lines (Snapshot sorts its lines).
std::string SnapshotOf(std::vector<std::string> lines) {
    // Callers can list the lines in any order. The vector is a copy, so sorting it leaves theirs
    // as it was.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST_F(RegDeleteTest, EachKindDeletesWhatItNamesWithF) {
    // The bracket is left open so that a subkey path can be added before it is closed.
    const std::string k = "[" + U8(kKey);
    const std::vector<std::string> sub = {k + "\\sub\\deeper]", k + "\\sub]",
                                          k + "\\sub] c = 1:" + SnapshotHex(SzBytes(u"c"))};
    const std::string top = k + "]";
    const std::string a = k + "] a = 1:" + SnapshotHex(SzBytes(u"a"));
    // In a snapshot line the number after the equals sign is the type, here 4 for REG_DWORD, and
    // the data follows in hex: four zero bytes make eight zeros.
    const std::string b = k + "] b = 4:00000000";
    // The two spaces are right: the empty name stands between the space after the bracket and the
    // one before the equals sign.
    const std::string unnamed = k + "]  = 1:" + SnapshotHex(SzBytes(u"default"));
    // Adds the lines of the subkeys, which have to survive each kind of deletion except that of
    // the key itself.
    auto with_sub = [&sub](std::vector<std::string> lines) {
        lines.insert(lines.end(), sub.begin(), sub.end());
        return SnapshotOf(lines);
    };
    struct Case {
        std::vector<std::string> switches;
        std::string left;  // the snapshot of the key afterwards
    };
    // /v A removes the value a, so the name is matched without regard to case. /va empties the key
    // but keeps it and its subkeys, while /f alone removes the key with everything below it.
    const Case cases[] = {
        {{"/v", "A", "/f"}, with_sub({top, unnamed, b})},
        {{"-ve", "-f"}, with_sub({top, a, b})},
        {{"/va", "/f"}, with_sub({top})},
        {{"/f"}, "(no key)"},
    };
    for (const Case& c : cases) {
        // Each case expects the full set of values, and the one before has removed some. On the
        // first pass this only writes the same values once more.
        SetUp();
        ToolResult run = RunTool(Command({"reg", "delete"}, kKeyArg, c.switches));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "reg delete: result 0\n");
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kKey), c.left) << c.switches[0];
        EXPECT_NE(Snapshot(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin").find("beside"),
                  std::string::npos);
    }
}

TEST_F(RegDeleteTest, NothingIsDeletedWithoutF) {
    const std::string before = Snapshot(HKEY_LOCAL_MACHINE, u"software");
    // The same four kinds as in the test above, each without /f. As nothing may be deleted, one
    // setup and one snapshot do for all of them.
    const std::vector<std::vector<std::string>> kinds = {{"/v", "a"}, {"/ve"}, {"/va"}, {}};
    for (const std::vector<std::string>& kind : kinds) {
        ToolResult run = RunTool(Command({"reg", "delete"}, kKeyArg, kind));
        EXPECT_EQ(run.status, 73) << run.err;
        EXPECT_NE(run.err.find("/f deletes it. Nothing was deleted\n"), std::string::npos)
            << run.err;
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software"), before);
    }
    // Here /f is given, so the refusal comes from the key being a root and not from the missing
    // switch. The status differs accordingly: 64 instead of 73.
    ToolResult run = RunTool({"reg", "delete", "HKLM\\", "/f"});
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("a root key cannot be deleted"), std::string::npos) << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, u"software"), before);
}

}  // namespace
}  // namespace kvtest
