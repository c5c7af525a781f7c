// Interoperation with Wine's regedit, used as a black-box peer: our .reg files are imported by
// "regedit /S" and read back with "regedit /E", and regedit's files are imported by us. Skipped
// when Wine is not installed. Slow: the suite makes a fresh Wine prefix (about 10 seconds) and
// runs regedit a few times.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

const char* const kWineCandidates[] = {"/usr/lib/wine/wine64", "/usr/bin/wine64"};

std::string FindWine() {
    for (const char* path : kWineCandidates)
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

// A Unix path as Wine's Z: drive names it.
std::string WinePath(const std::string& path) {
    std::string out = "Z:";
    for (char c : path)
        out.push_back(c == '/' ? '\\' : c);
    return out;
}

std::string Counting(size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out.push_back(static_cast<char>((i * 13 + 5) & 0xFF));
    return out;
}

// The calls of a fixture of tests/fixtures/reg_verbs: per line, its tab-separated words, the
// first made into a key below key ("." is key itself); "<empty>" is an empty word.
std::vector<std::vector<std::string>> Calls(const std::string& name, const std::string& key) {
    std::ifstream in(std::string(KV_TEST_FIXTURES) + "/reg_verbs/" + name);
    std::vector<std::vector<std::string>> calls;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> words;
        for (size_t start = 0;;) {
            size_t tab = line.find('\t', start);
            std::string word = line.substr(start, tab == std::string::npos ? tab : tab - start);
            words.push_back(word == "<empty>" ? std::string() : word);
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        words[0] = words[0] == "." ? key : key + "\\" + words[0];
        calls.push_back(words);
    }
    return calls;
}

// What Wine's programs print to a pipe ends its lines in CRLF.
std::string WithoutCr(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// One Wine prefix for the whole suite: making it is most of the suite's time.
class WineRegeditTest : public StoreTest {
protected:
    static void SetUpTestSuite() {
        s_wine = FindWine();
        if (s_wine.empty())
            return;
        s_prefix = new ScratchDir();
        s_env = {{"WINEPREFIX", s_prefix->Path()},
                 {"WINEDEBUG", "-all"},
                 {"DISPLAY", std::nullopt},
                 {"WINEDLLOVERRIDES", "mscoree,mshtml="}};
    }
    static void TearDownTestSuite() {
        if (s_prefix == nullptr)
            return;
        std::string server = s_wine.substr(0, s_wine.rfind('/') + 1) + "wineserver";
        RunProgram(server, {"-k"}, s_env);
        delete s_prefix;
        s_prefix = nullptr;
    }
    void SetUp() override {
        if (s_wine.empty())
            GTEST_SKIP() << "Wine is not installed (apt-get install wine64)";
    }

    // Runs a program of Wine's. Now and then Wine ends with a failure before the program has
    // printed anything (a start that never reached it); such a start is made again, twice at
    // most, and said on the test's output. A program that printed anything keeps its result.
    static ToolResult RunWine(const std::vector<std::string>& args) {
        for (int start = 1;; ++start) {
            ToolResult run = RunProgram(s_wine, args, s_env);
            if (run.status == 0 || !run.out.empty() || !run.err.empty() || start == 3)
                return run;
            std::cout << "Wine ended with status " << run.status << " before " << args[0]
                      << " printed anything (start " << start << " of 3); starting it again\n";
        }
    }
    void Regedit(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"regedit"};
        all.insert(all.end(), args.begin(), args.end());
        ToolResult run = RunWine(all);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    void WineReg(const std::vector<std::string>& args) {
        std::vector<std::string> all = {"reg"};
        all.insert(all.end(), args.begin(), args.end());
        ToolResult run = RunWine(all);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }

    static std::string s_wine;
    static ScratchDir* s_prefix;
    static ToolEnv s_env;
};

std::string WineRegeditTest::s_wine;
ScratchDir* WineRegeditTest::s_prefix = nullptr;
ToolEnv WineRegeditTest::s_env;

TEST_F(WineRegeditTest, BothWaysGiveTheSameFileAndTheSameValues) {
    // Values that regedit itself keeps unchanged, each name in the order both registries list
    // them, so that the two exports can be compared byte for byte.
    const std::u16string key = u"Software\\Quillmar\\Tallowin\\interop";
    SetValue(HKEY_LOCAL_MACHINE, key, u"", REG_SZ, SzBytes(u"default"));
    SetValue(HKEY_LOCAL_MACHINE, key, u"a binary long", REG_BINARY, Counting(200));
    SetValue(HKEY_LOCAL_MACHINE, key, u"b binary empty", REG_BINARY, "");
    SetValue(HKEY_LOCAL_MACHINE, key, u"c dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
    SetValue(HKEY_LOCAL_MACHINE, key, u"d expand", REG_EXPAND_SZ, SzBytes(u"%ProgramData%\\Q"));
    SetValue(HKEY_LOCAL_MACHINE, key, u"e multi", REG_MULTI_SZ,
             SzBytes(std::u16string(u"one\0two\0", 8)));
    SetValue(HKEY_LOCAL_MACHINE, key, u"f qword", REG_QWORD, Counting(8));
    SetValue(HKEY_LOCAL_MACHINE, key, u"g none", REG_NONE, Counting(3));
    SetValue(HKEY_LOCAL_MACHINE, key, u"h type 0x100", 0x100, Counting(2));
    SetValue(HKEY_LOCAL_MACHINE, key, u"i quotes \"q\" and \\", REG_SZ,
             SzBytes(u"C:\\dir\\\"x\"\\"));
    SetValue(HKEY_LOCAL_MACHINE, key, u"j empty", REG_SZ, SzBytes(u""));
    SetValue(HKEY_LOCAL_MACHINE, key, u"k \u00fcml\u00e4ut \u4e2d", REG_SZ,
             SzBytes(u"\u00e9t\u00e9 \U0001F600"));
    SetValue(HKEY_LOCAL_MACHINE, key, std::u16string(u"l ") + std::u16string(90, u'n'), REG_BINARY,
             Counting(30));
    SetValue(HKEY_LOCAL_MACHINE, key + u"\\sub", u"v", REG_DWORD, std::string(4, '\0'));
    CreateKey(HKEY_LOCAL_MACHINE, key + u"\\sub\\empty");
    const std::string ours = Snapshot(HKEY_LOCAL_MACHINE, key);

    const std::string exported = store.Dir().File("ours.reg");
    ToolResult run = RunTool({"reg", "export", exported, U8(key)});
    ASSERT_EQ(run.status, 0) << run.err;
    Regedit({"/S", WinePath(exported)});
    const std::string wine_file = store.Dir().File("wine.reg");
    Regedit({"/E", WinePath(wine_file), "HKEY_LOCAL_MACHINE\\" + U8(key)});
    EXPECT_EQ(ReadFileBytes(wine_file), ReadFileBytes(exported))
        << "regedit's export of what it imported from our file differs from our file";

    // And back: regedit's file imported by us restores every value.
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str())),
              ERROR_SUCCESS);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()));
    run = RunTool({"reg", "import", wine_file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, key), ours);
}

TEST_F(WineRegeditTest, KeysWrittenByWineRegAreReadFromRegeditsExport) {
    const std::string wine_key = "HKLM\\Software\\Quillmar\\Tallowin\\fromwine";
    WineReg({"add", wine_key, "/v", "text", "/t", "REG_SZ", "/d", "say \"hi\" C:\\x", "/f"});
    WineReg({"add", wine_key, "/v", "number", "/t", "REG_DWORD", "/d", "4294967295", "/f"});
    WineReg({"add", wine_key, "/v", "list", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"});
    WineReg({"add", wine_key, "/v", "bytes", "/t", "REG_BINARY", "/d",
             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "/f"});
    WineReg({"add", wine_key + "\\child", "/ve", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%", "/f"});
    const std::string wine_file = store.Dir().File("fromwine.reg");
    Regedit(
        {"/E", WinePath(wine_file), "HKEY_LOCAL_MACHINE\\Software\\Quillmar\\Tallowin\\fromwine"});

    ToolResult run = RunTool({"reg", "import", wine_file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::u16string key = u"Software\\Quillmar\\Tallowin\\fromwine";
    std::string bytes;
    for (int i = 0; i < 32; ++i)
        bytes.push_back(static_cast<char>(i));
    std::string expected;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, key),
              "[Software\\Quillmar\\Tallowin\\fromwine\\child]\n"
              "[Software\\Quillmar\\Tallowin\\fromwine\\child]  = 2:" +
                  SnapshotHex(SzBytes(u"%TEMP%")) +
                  "\n"
                  "[Software\\Quillmar\\Tallowin\\fromwine]\n"
                  "[Software\\Quillmar\\Tallowin\\fromwine] bytes = 3:" +
                  SnapshotHex(bytes) +
                  "\n"
                  "[Software\\Quillmar\\Tallowin\\fromwine] list = 7:" +
                  SnapshotHex(SzBytes(std::u16string(u"a\0b\0", 4))) +
                  "\n"
                  "[Software\\Quillmar\\Tallowin\\fromwine] number = 4:ffffffff\n"
                  "[Software\\Quillmar\\Tallowin\\fromwine] text = 1:" +
                  SnapshotHex(SzBytes(u"say \"hi\" C:\\x")) + "\n");
}

// The same reg add calls made by our tool in our store and by Wine's reg in Wine's registry: our
// reg query prints what Wine's prints, byte for byte but for line ends. Left out, as Wine 8's reg
// differs from reg.exe there (the tool's own tests hold them): REG_QWORD (Wine prints "(null)"),
// REG_DWORD_BIG_ENDIAN (Wine stores the number little-endian), a key added without a value
// (Wine gives it an empty unnamed value) and text outside ASCII (Wine prints the console's code
// page).
TEST_F(WineRegeditTest, RegQueryPrintsWhatWinesRegPrintsForTheSameAdds) {
    const std::string key = "HKLM\\Software\\Quillmar\\Tallowin\\regverbs";
    for (std::vector<std::string> call : Calls("compared_adds.tsv", key)) {
        call.insert(call.begin(), {"reg", "add"});
        call.push_back("/f");
        ToolResult ours = RunTool(call);
        ASSERT_EQ(ours.status, 0) << call[3] << ": " << ours.err;
        ToolResult wine = RunWine(call);
        ASSERT_EQ(wine.status, 0) << call[3] << ": " << wine.out << wine.err;
    }
    for (std::vector<std::string> call : Calls("compared_queries.tsv", key)) {
        call.insert(call.begin(), "query");
        ToolResult wine = RunWine([&] {
            std::vector<std::string> words = {"reg"};
            words.insert(words.end(), call.begin(), call.end());
            return words;
        }());
        call.insert(call.begin(), "reg");
        ToolResult ours = RunTool(call);
        std::string line;
        for (const std::string& word : call)
            line += " " + word;
        EXPECT_EQ(ours.out, WithoutCr(wine.out)) << line;
        // A search that finds nothing is a success for Wine's reg; for the tool it is a missing
        // value (66), after the same lines.
        const bool found_nothing = wine.out.find("matches found: 0") != std::string::npos;
        EXPECT_EQ(ours.status, found_nothing ? 66 : 0) << line << ": " << ours.err;
        EXPECT_EQ(wine.status, 0) << line << ": " << wine.err;
    }
}

}  // namespace
}  // namespace kvtest
