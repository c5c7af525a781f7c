// Interoperation with regedit and reg as black-box peers: our .reg files are imported by
// "regedit /S" and read back with "regedit /E", regedit's files are imported by us, and our reg
// query prints what reg prints for the same reg add calls. On Linux the peers are Wine's, run by
// this process on a registry of their own (a fresh Wine prefix, made once for the suite: about
// 10 seconds; skipped when Wine is not installed). On Windows they are the system's regedit.exe
// and reg.exe on the registry the tool uses, so a key one side made is deleted before the other
// makes it again.
#ifndef _WIN32
#include <unistd.h>
#endif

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

#ifdef _WIN32
// The peers share the tool's registry.
constexpr bool kPeersShareTheRegistry = true;

// The system's folder (GetWindowsDirectoryW) or its system32 (GetSystemDirectoryW), in UTF-8.
std::string SystemFolder(bool system32) {
    wchar_t path[MAX_PATH];
    const UINT chars =
        system32 ? ::GetSystemDirectoryW(path, MAX_PATH) : ::GetWindowsDirectoryW(path, MAX_PATH);
    if (chars == 0 || chars >= MAX_PATH)
        return std::string();
    return U8(std::u16string(reinterpret_cast<const char16_t*>(path), chars));
}

// A path as the peers take it: with backslashes (a slash starts a switch).
std::string PeerPath(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}
#else
constexpr bool kPeersShareTheRegistry = false;

const char* const kWineCandidates[] = {"/usr/lib/wine/wine64", "/usr/bin/wine64"};

std::string FindWine() {
    for (const char* path : kWineCandidates)
        if (access(path, X_OK) == 0)
            return path;
    return std::string();
}

// A Unix path as Wine's Z: drive names it.
std::string PeerPath(const std::string& path) {
    std::string out = "Z:";
    for (char c : path)
        out.push_back(c == '/' ? '\\' : c);
    return out;
}
#endif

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

// Deletes a key of the test's and all below it from the tool's registry (on Windows the peers'
// too).
void DeleteKey(const std::u16string& key) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()));
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key.c_str()));
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, key)) << U8(key);
}

class WineRegeditTest : public StoreTest {
protected:
#ifdef _WIN32
    static void SetUpTestSuite() {
        const std::string windows = SystemFolder(false);
        const std::string system = SystemFolder(true);
        if (!windows.empty() && !system.empty()) {
            s_regedit = windows + "\\regedit.exe";
            s_reg = system + "\\reg.exe";
        }
    }
    void SetUp() override {
        if (GetFileAttributesA(s_regedit.c_str()) == INVALID_FILE_ATTRIBUTES ||
            GetFileAttributesA(s_reg.c_str()) == INVALID_FILE_ATTRIBUTES)
            GTEST_SKIP() << "the system's regedit.exe and reg.exe are not where Windows keeps them";
    }

    // Runs a peer: "regedit" or "reg".
    static ToolResult RunPeer(const std::string& program, const std::vector<std::string>& args) {
        return RunProgram(program == "regedit" ? s_regedit : s_reg, args);
    }

    static std::string s_regedit;
    static std::string s_reg;
#else
    // One Wine prefix for the whole suite: making it is most of the suite's time.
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

    // Runs a peer, "regedit" or "reg", in Wine. Now and then Wine ends with a failure before
    // the program has printed anything (a start that never reached it); such a start is made
    // again, twice at most, and said on the test's output. A program that printed anything
    // keeps its result.
    static ToolResult RunPeer(const std::string& program, const std::vector<std::string>& args) {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        for (int start = 1;; ++start) {
            ToolResult run = RunProgram(s_wine, all, s_env);
            if (run.status == 0 || !run.out.empty() || !run.err.empty() || start == 3)
                return run;
            std::cout << "Wine ended with status " << run.status << " before " << program
                      << " printed anything (start " << start << " of 3); starting it again\n";
        }
    }

    static std::string s_wine;
    static ScratchDir* s_prefix;
    static ToolEnv s_env;
#endif

    void Regedit(const std::vector<std::string>& args) {
        ToolResult run = RunPeer("regedit", args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    void PeerReg(const std::vector<std::string>& args) {
        ToolResult run = RunPeer("reg", args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
    }
};

#ifdef _WIN32
std::string WineRegeditTest::s_regedit;
std::string WineRegeditTest::s_reg;
#else
std::string WineRegeditTest::s_wine;
ScratchDir* WineRegeditTest::s_prefix = nullptr;
ToolEnv WineRegeditTest::s_env;
#endif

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
    // What regedit has of the key then comes from our file alone.
    DeleteKey(key);
    Regedit({"/S", PeerPath(exported)});
    if (kPeersShareTheRegistry) {
        EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, key), ours)
            << "regedit's import of our file gives other values";
    }
    const std::string peer_file = store.Dir().File("regedit.reg");
    Regedit({"/E", PeerPath(peer_file), "HKEY_LOCAL_MACHINE\\" + U8(key)});
    EXPECT_EQ(ReadFileBytes(peer_file), ReadFileBytes(exported))
        << "regedit's export of what it imported from our file differs from our file";

    // And back: regedit's file imported by us restores every value.
    DeleteKey(key);
    run = RunTool({"reg", "import", peer_file});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, key), ours);
}

TEST_F(WineRegeditTest, KeysWrittenByWineRegAreReadFromRegeditsExport) {
    const std::string peer_key = "HKLM\\Software\\Quillmar\\Tallowin\\fromwine";
    PeerReg({"add", peer_key, "/v", "text", "/t", "REG_SZ", "/d", "say \"hi\" C:\\x", "/f"});
    PeerReg({"add", peer_key, "/v", "number", "/t", "REG_DWORD", "/d", "4294967295", "/f"});
    PeerReg({"add", peer_key, "/v", "list", "/t", "REG_MULTI_SZ", "/d", "a\\0b", "/f"});
    PeerReg({"add", peer_key, "/v", "bytes", "/t", "REG_BINARY", "/d",
             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "/f"});
    PeerReg({"add", peer_key + "\\child", "/ve", "/t", "REG_EXPAND_SZ", "/d", "%TEMP%", "/f"});
    const std::string peer_file = store.Dir().File("fromwine.reg");
    Regedit(
        {"/E", PeerPath(peer_file), "HKEY_LOCAL_MACHINE\\Software\\Quillmar\\Tallowin\\fromwine"});

    // What the registry has of the key then comes from regedit's file alone.
    const std::u16string key = u"Software\\Quillmar\\Tallowin\\fromwine";
    DeleteKey(key);
    ToolResult run = RunTool({"reg", "import", peer_file});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bytes;
    for (int i = 0; i < 32; ++i)
        bytes.push_back(static_cast<char>(i));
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

// The same reg add calls made by our tool and by the peer reg: our reg query prints what the
// peer's prints, byte for byte but for line ends (on Windows our query of the key the peer made
// prints it too). Left out, as Wine 8's reg differs from reg.exe there (the tool's own tests hold
// them): REG_QWORD (Wine prints "(null)"), REG_DWORD_BIG_ENDIAN (Wine stores the number
// little-endian), a key added without a value (Wine gives it an empty unnamed value) and text
// outside ASCII (Wine prints the console's code page).
TEST_F(WineRegeditTest, RegQueryPrintsWhatWinesRegPrintsForTheSameAdds) {
    const std::string key = "HKLM\\Software\\Quillmar\\Tallowin\\regverbs";
    const auto adds = Calls("compared_adds.tsv", key);
    const auto queries = Calls("compared_queries.tsv", key);
    const auto line_of = [](const std::vector<std::string>& words) {
        std::string line = "reg query";
        for (const std::string& word : words)
            line += " " + word;
        return line;
    };
    const auto query = [](std::vector<std::string> words) {
        words.insert(words.begin(), {"reg", "query"});
        return RunTool(words);
    };
    for (std::vector<std::string> call : adds) {
        call.insert(call.begin(), {"reg", "add"});
        call.push_back("/f");
        ToolResult ours = RunTool(call);
        ASSERT_EQ(ours.status, 0) << call[3] << ": " << ours.err;
    }
    std::vector<ToolResult> ours;
    for (const std::vector<std::string>& call : queries)
        ours.push_back(query(call));

    // The peer's adds make the key again from nothing.
    DeleteKey(U16(key.substr(5)));
    for (std::vector<std::string> call : adds) {
        call.insert(call.begin(), "add");
        call.push_back("/f");
        ToolResult peer = RunPeer("reg", call);
        ASSERT_EQ(peer.status, 0) << call[3] << ": " << peer.out << peer.err;
    }
    for (size_t i = 0; i < queries.size(); ++i) {
        std::vector<std::string> call = queries[i];
        call.insert(call.begin(), "query");
        ToolResult peer = RunPeer("reg", call);
        const std::string peer_out = WithoutCr(peer.out);
        const std::string line = line_of(queries[i]);
        EXPECT_EQ(ours[i].out, peer_out) << line;
        // A search that finds nothing is a success for the peer's reg; for the tool it is a
        // missing value (66), after the same lines.
        const bool found_nothing = peer.out.find("matches found: 0") != std::string::npos;
        EXPECT_EQ(ours[i].status, found_nothing ? 66 : 0) << line << ": " << ours[i].err;
        EXPECT_EQ(peer.status, 0) << line << ": " << peer.err;
        if (kPeersShareTheRegistry) {
            EXPECT_EQ(query(queries[i]).out, peer_out) << line << ", of the key the peer made";
        }
    }
}

}  // namespace
}  // namespace kvtest
