// import --dry-run: the import runs on a copy of the registry (Linux: of the store; Windows: a
// scratch key that the process's HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are mapped to). The
// registry itself (the store's bytes, its machine key, its folder), the log and the service's
// notice socket or pipe see nothing of it, and the printed changes, applied with reg import,
// give the state that the import itself makes, for every fixture file and every import word.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/notice_channel.h"
#include "support/scratch_store.h"
#include "tool_process.h"

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <dlfcn.h>

#include "winapi/store.h"
#endif

namespace kvtest {
namespace {

const std::string kExamples = std::string(KV_TEST_FIXTURES) + "/../../examples/";
const std::string kClientRegistry = kExamples + "client_registry.reg";
const std::string kExampleConfiguration = kExamples + "tallowin_configuration.xml";
const std::string kExamplePassword = "example-password\n";
// A configuration that changes much of what the example's import made.
const std::string kOtherConfiguration = std::string(KV_TEST_FIXTURES) + "/import/full_section.xml";
constexpr char kSealMarker[] = "KVPROT1:";
// The service's end of the change notice: its pipe's name (on Linux, its socket's).
constexpr char kServicePipe[] = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
// How long a notice that is due may take to arrive. Runs under Valgrind are many times slower:
// KVCONFIG_TEST_TIME_SCALE stretches it for them.
const int kNoticeWaitMs = [] {
    const char* scale = std::getenv("KVCONFIG_TEST_TIME_SCALE");
    return 10000 * std::max(1, scale != nullptr ? std::atoi(scale) : 1);
}();

// The ways a file is imported: the words before the file, and where --dry-run goes in them.
struct ImportWay {
    const char* name;
    std::vector<std::string> words;
};

const ImportWay kWays[] = {
    {"import", {"import"}},
    {"gateway", {"op", "plr_import"}},
    {"gateway-ip", {"op", "import_plrip_config"}},
    {"installer", {"op", "import_installer_config+ca"}},
};

std::vector<std::string> WayWords(const ImportWay& way, bool dry_run, const std::string& file) {
    std::vector<std::string> words = way.words;
    if (dry_run)
        words.insert(words.begin() + 1, "--dry-run");
    words.push_back(file);
    return words;
}

// Every configuration file of the fixtures, and the example configuration.
std::vector<std::string> ConfigurationFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KV_TEST_FIXTURES))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    files.push_back(kExampleConfiguration);
    return files;
}

// Protected registry strings are sealed under the machine's key (Linux: the store's key file;
// Windows: DPAPI) with a fresh nonce each time they are written: two registries holding the
// same secret hold different bytes. The utility library reads them back as plain text.
class SealedReader {
public:
#ifdef _WIN32
    SealedReader() : m_library(LoadLibraryW(L"utilsdll.dll")) {
        if (m_library != nullptr) {
            m_get = reinterpret_cast<GetString>(
                reinterpret_cast<void*>(GetProcAddress(m_library, "reg_getstringW")));
            m_free = reinterpret_cast<FreeBuffer>(
                reinterpret_cast<void*>(GetProcAddress(m_library, "reg_free")));
        }
    }
    ~SealedReader() {
        if (m_library != nullptr)
            FreeLibrary(m_library);
    }
    static std::string Failure() {
        return "utilsdll.dll: error " + std::to_string(GetLastError());
    }
#else
    SealedReader() {
        m_library = dlopen(KV_TEST_BINARY_DIR "/platform/utilsdll/libutilsdll.so", RTLD_NOW);
        if (m_library != nullptr) {
            m_get = reinterpret_cast<GetString>(dlsym(m_library, "reg_getstringW"));
            m_free = reinterpret_cast<FreeBuffer>(dlsym(m_library, "reg_free"));
        }
    }
    ~SealedReader() {
        if (m_library != nullptr)
            dlclose(m_library);
    }
    static std::string Failure() {
        return dlerror();
    }
#endif
    bool Ready() const {
        return m_get != nullptr && m_free != nullptr;
    }

    // The plain text of the value, or a mark that it does not open.
    std::string Read(const std::u16string& key_path, const std::u16string& name) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key_path.c_str()), 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        char16_t* text = nullptr;
        std::string plain = "<does not open>";
        if (m_get(key, name.c_str(), &text, 0) && text != nullptr)
            plain = "plain:" + U8(text);
        m_free(text);
        RegCloseKey(key);
        return plain;
    }

private:
    using GetString = BOOL (*)(HKEY, const char16_t*, char16_t**, DWORD);
    using FreeBuffer = void (*)(void*);
#ifdef _WIN32
    HMODULE m_library = nullptr;
#else
    void* m_library = nullptr;
#endif
    GetString m_get = nullptr;
    FreeBuffer m_free = nullptr;
};

#ifdef _WIN32
// The machine's registry holds one state at a time: a state is kept as a copy of the client's
// key, HKLM\software\Quillmar, below HKCU\Software (the fixture deletes it with the other keys
// the test made), and put back in its place before the tool runs on it.
const std::u16string kClientKey = u"software\\Quillmar";
const std::u16string kKeptStates = u"Software\\kvtest-dry-run-states\\";

void CopyTree(HKEY from_root, const std::u16string& from, HKEY to_root, const std::u16string& to) {
    RegDeleteTreeW(to_root, to.c_str());
    RegDeleteKeyW(to_root, to.c_str());
    HKEY source = nullptr;
    if (RegOpenKeyExW(from_root, from.c_str(), 0, KEY_READ, &source) != ERROR_SUCCESS)
        return;  // nothing there: nothing in the copy either
    HKEY target = nullptr;
    ASSERT_EQ(RegCreateKeyExW(to_root, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &target,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCopyTreeW(source, nullptr, target), ERROR_SUCCESS);
    RegCloseKey(target);
    RegCloseKey(source);
}
#endif

// The registry states of a case, each made from a kept one: on Linux a store file of its own,
// which the tool is pointed at with --registry; on Windows the machine's registry.
class States {
public:
    explicit States(const ScratchDir& dir) : m_dir(dir) {}

    // Keeps the registry as the tool's arguments registry find it, under name.
    void Keep(const std::vector<std::string>& registry, const std::string& name) {
#ifdef _WIN32
        (void)registry;
        CopyTree(HKEY_LOCAL_MACHINE, kClientKey, HKEY_CURRENT_USER, kKeptStates + U16(name));
#else
        if (registry[1] != m_dir.File(name))
            Copy(registry[1], m_dir.File(name));
#endif
    }
    // A state made from the kept one: the tool's arguments that select it.
    std::vector<std::string> Make(const std::string& kept, const std::string& name) {
#ifdef _WIN32
        (void)name;
        CopyTree(HKEY_CURRENT_USER, kKeptStates + U16(kept), HKEY_LOCAL_MACHINE, kClientKey);
        return {};
#else
        Copy(m_dir.File(kept), m_dir.File(name));
        return {"--registry", m_dir.File(name)};
#endif
    }
    // The registry at the state that registry selects, in bytes that change with any write:
    // the store file, or every key and value of the client's key and of HKCU\Software (where
    // a dry run makes its scratch key).
    static std::string Bytes(const std::vector<std::string>& registry) {
#ifdef _WIN32
        (void)registry;
        return Snapshot(HKEY_LOCAL_MACHINE, kClientKey) + Snapshot(HKEY_CURRENT_USER, u"Software");
#else
        return ReadFileBytes(registry[1]);
#endif
    }
    // Lets this process read the state that registry selects.
    static void Read(const std::vector<std::string>& registry) {
#ifdef _WIN32
        (void)registry;
#else
        EXPECT_EQ(KvRegUseStore(registry[1].c_str()), 0);
#endif
    }

private:
#ifndef _WIN32
    static void Copy(const std::string& from, const std::string& to) {
        namespace fs = std::filesystem;
        fs::copy_file(from, to);
        if (fs::exists(from + ".key"))
            fs::copy_file(from + ".key", to + ".key");
    }
#endif
    const ScratchDir& m_dir;
};

// reg export of HKLM\software (Windows: of the client's key; the machine's software key holds
// the system's too) at the state that registry selects, with each sealed value's data replaced
// by its plain text as that state opens it.
std::string Dump(const std::vector<std::string>& registry, const SealedReader& sealed) {
    std::vector<std::string> args = registry;
#ifdef _WIN32
    args.insert(args.end(), {"reg", "export", "-", "software\\Quillmar"});
#else
    args.insert(args.end(), {"reg", "export", "-", "software"});
#endif
    ToolResult run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    States::Read(registry);
    const std::string marker = std::string("\"=\"") + kSealMarker;
    const std::string root = "[HKEY_LOCAL_MACHINE\\";
    std::string out;
    std::u16string key;
    size_t start = 0;
    while (start < run.out.size()) {
        size_t end = run.out.find('\n', start);
        end = end == std::string::npos ? run.out.size() : end + 1;
        std::string line = run.out.substr(start, end - start);
        start = end;
        if (line.compare(0, root.size(), root) == 0)
            key = U16(line.substr(root.size(), line.rfind(']') - root.size()));
        size_t at = line.find(marker);
        if (line[0] == '"' && at != std::string::npos)
            line = line.substr(0, at + 3) + sealed.Read(key, U16(line.substr(1, at - 1))) + "\n";
        out += line;
    }
    return out;
}

// A case's fixture files and import words: all of them on Linux. Under Wine every start of the
// tool costs most of a second, and the cases run five of them for each pair: there, every file
// by the plain import, and the example configuration by every import word.
bool RunsHere(const std::string& file, const ImportWay& way) {
#ifdef _WIN32
    return way.words[0] == "import" || file == kExampleConfiguration;
#else
    (void)file;
    (void)way;
    return true;
#endif
}

class DryRunTest : public StoreTest {
protected:
    void SetUp() override {
        password = store.Dir().File("password");
        WriteFileBytes(password, kExamplePassword);
    }
    // A registry holding the client's registry of the example, kept as name, so that imports
    // change and remove what is there as well as add.
    std::vector<std::string> FilledStore(const std::string& name) {
        std::vector<std::string> registry;
#ifndef _WIN32
        registry = {"--registry", store.Dir().File(name)};
#endif
        std::vector<std::string> args = registry;
        args.insert(args.end(), {"reg", "import", kClientRegistry});
        ToolResult run = RunTool(args);
        EXPECT_EQ(run.status, 0) << run.err;
        states.Keep(registry, name);
        return registry;
    }
    ToolResult Run(const std::vector<std::string>& registry, const std::vector<std::string>& words,
                   const std::string& input = std::string()) {
        std::vector<std::string> args = registry;
        args.insert(args.end(), {"--password-file", password});
        args.insert(args.end(), words.begin(), words.end());
        return RunTool(args, input);
    }

    // The tool's arguments for the fixture's own registry.
    std::vector<std::string> Registry() const {
#ifdef _WIN32
        return {};
#else
        return {"--registry", store.StorePath()};
#endif
    }

    std::string password;
    States states{store.Dir()};
};

TEST_F(DryRunTest, ChangesAppliedWithRegImportGiveTheImportsOwnResult) {
    SealedReader sealed;
    ASSERT_TRUE(sealed.Ready()) << SealedReader::Failure();
    FilledStore("base.db");
    int case_number = 0;
    for (const std::string& file : ConfigurationFiles()) {
        for (const ImportWay& way : kWays) {
            if (!RunsHere(file, way))
                continue;
            SCOPED_TRACE(file + " by " + way.name);
            const std::string n = std::to_string(++case_number);
            const std::vector<std::string> real = states.Make("base.db", "real" + n + ".db");
            ToolResult imported = Run(real, WayWords(way, false, file));
            const std::string imported_state = Dump(real, sealed);

            const std::vector<std::string> dry = states.Make("base.db", "dry" + n + ".db");
            const std::string before = States::Bytes(dry);
            ToolResult changes = Run(dry, WayWords(way, true, file));
            EXPECT_EQ(changes.status, imported.status) << changes.err;
            EXPECT_EQ(States::Bytes(dry), before) << "the dry run wrote to the registry";
            // The result line of the import, on stderr, with the same result and last error,
            // and what the import said of its file.
            std::string line = imported.out;
            line.insert(line.find(':'), " --dry-run");
            EXPECT_EQ(changes.err, line + imported.err);
            ASSERT_EQ(changes.out.compare(0, 38, "Windows Registry Editor Version 5.00\n\n"), 0)
                << changes.out;

            ToolResult applied = Run(dry, {"reg", "import", "-"}, changes.out);
            ASSERT_EQ(applied.status, 0) << applied.err << changes.out;
            EXPECT_EQ(Dump(dry, sealed), imported_state) << changes.out;
        }
    }
    States::Read(Registry());
}

// An import made a second time changes nothing, and its dry run says so: protected strings,
// sealed anew (with other bytes) at every write, are not changes when their secret is the same.
TEST_F(DryRunTest, SecondImportOfTheSameFileShowsNoChanges) {
    FilledStore("base.db");
    int case_number = 0;
    for (const std::string& file : ConfigurationFiles()) {
        for (const ImportWay& way : kWays) {
            if (!RunsHere(file, way))
                continue;
            SCOPED_TRACE(file + " by " + way.name);
            const std::vector<std::string> registry =
                states.Make("base.db", "again" + std::to_string(++case_number));
            ToolResult first = Run(registry, WayWords(way, false, file));
            ToolResult again = Run(registry, WayWords(way, true, file));
            EXPECT_EQ(again.status, first.status) << again.err;
            EXPECT_EQ(again.out, "Windows Registry Editor Version 5.00\n\n");
        }
    }
}

// --exit-code: 4 when the import would change something, 0 when not; a higher status of the
// import wins, and the summary goes to stderr after the result line.
TEST_F(DryRunTest, ExitCodeSaysWhetherTheImportWouldChangeSomething) {
    const std::vector<std::string> registry = FilledStore("exit-code.db");
    const std::string file = kExamples + "tallowin_configuration.xml";
    const std::string invalid = store.Dir().File("invalid.xml");
    WriteFileBytes(invalid,
                   "<tallowin_configuration><endpoint_control><enabled>yes</enabled>"
                   "<enable_dns_cache>0</enable_dns_cache>"
                   "</endpoint_control></tallowin_configuration>");
    const std::string before = States::Bytes(registry);
    for (const char* way : {"import", "op import_plr_list"}) {
        SCOPED_TRACE(way);
        std::vector<std::string> words = Words(way);
        words.insert(words.end(), {"--dry-run", "--exit-code", file});
        ToolResult would = Run(registry, words);
        EXPECT_EQ(would.status, 4) << would.err;
        EXPECT_EQ(would.err, std::string(way) +
                                 " --dry-run: result 0, last error 0\n3 keys, 8 values would "
                                 "change\n");
        EXPECT_EQ(States::Bytes(registry), before);
    }
    // The same import made: nothing more would change.
    ASSERT_EQ(Run(registry, {"import", file}).status, 0);
    ToolResult again = Run(registry, {"import", "--dry-run", "--exit-code", file});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err,
              "import --dry-run: result 0, last error 0\n0 keys, 0 values would change\n");
    // An invalid value (3) is below 4; a file that does not load (2) changes nothing.
    ToolResult invalid_run = Run(registry, {"import", "--dry-run", "--exit-code", invalid});
    EXPECT_EQ(invalid_run.status, 4) << invalid_run.err;
    ToolResult refused = Run(registry, {"import", "--exit-code", file});
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.err.find("kvconfig: --exit-code goes with --dry-run only\n"),
              std::string::npos);
}

// Nothing beside the registry changes either: no file appears or stays in the test's folder
// (the store's, on Linux), the log is not written, and the service hears nothing, while the
// import itself is heard.
TEST_F(DryRunTest, LeavesTheStoreItsKeyTheLogAndTheServiceAlone) {
    ASSERT_EQ(RunTool({"reg", "import", kClientRegistry}).status, 0);
    ASSERT_EQ(RunTool({"--password-file", password, "import", kExampleConfiguration}).status, 0);
    // A file whose import logs a line (its invalid value), as the import's log shows below.
    const std::string logged = store.Dir().File("logged.xml");
    WriteFileBytes(logged,
                   "<tallowin_configuration><endpoint_control><enabled>yes</enabled>"
                   "</endpoint_control></tallowin_configuration>");
    auto folder = [&]() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(store.Dir().Path()))
            files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        return files;
    };
    NoticeChannel service(store.Dir().Path(), kServicePipe);
    ASSERT_TRUE(service.Bound());
    const auto before = folder();
#ifndef _WIN32
    ASSERT_EQ(before.count("registry.db.key"), 1u);
#endif
    const std::string registry_before = States::Bytes(Registry());
    struct DryRun {
        std::vector<std::string> words;
        int status;
    };
    std::vector<DryRun> runs;
    for (const ImportWay& way : kWays)
        runs.push_back({WayWords(way, true, kOtherConfiguration), 0});
    runs.push_back({{"import", "--dry-run", logged}, 3});
    for (const DryRun& run : runs) {
        const std::string name = run.words[0] + " " + run.words.back();
        ToolResult changes = Run(Registry(), run.words);
        EXPECT_EQ(changes.status, run.status) << name << ": " << changes.err;
        EXPECT_NE(changes.out.find("[HKEY_LOCAL_MACHINE\\"), std::string::npos) << name;
        EXPECT_EQ(folder(), before) << name;
        EXPECT_EQ(States::Bytes(Registry()), registry_before) << name;
        EXPECT_FALSE(service.Receive(0)) << name << ": the service heard of a dry run";
    }
    const std::string log_before = ReadFileBytes(store.LogPath());
    ASSERT_EQ(Run(Registry(), {"import", logged}).status, 3);
    EXPECT_GT(ReadFileBytes(store.LogPath()).size(), log_before.size()) << "the import logs";
    std::optional<std::string> heard = service.Receive(kNoticeWaitMs);
    ASSERT_TRUE(heard) << "the import itself was not heard";
    EXPECT_EQ(heard->size(), 24u);
}

// The text itself: deletions of keys and values, changed and new values, in the registry's
// order, each key's deletions before its writes; unchanged keys and values are not there.
TEST_F(DryRunTest, PrintsDeletionsAndWritesAsARegFile) {
    const std::u16string esnac = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
    SetValue(HKEY_LOCAL_MACHINE, esnac, u"group_tag", REG_SZ, SzBytes(u"old tag"));
    SetValue(HKEY_LOCAL_MACHINE, esnac, u"vdom", REG_SZ, SzBytes(u"root"));
    SetValue(HKEY_LOCAL_MACHINE, esnac, u"enable_dns_cache", REG_DWORD, std::string("\1\0\0\0", 4));
    SetValue(HKEY_LOCAL_MACHINE, esnac + u"\\auth_users", u"admin", REG_SZ, SzBytes(u"Root"));
    SetValue(HKEY_LOCAL_MACHINE, esnac + u"\\auth_users\\old group", u"members", REG_SZ,
             SzBytes(u"carol"));
    const std::string file = store.Dir().File("small.xml");
    WriteFileBytes(file,
                   "<tallowin_configuration><endpoint_control>\n"
                   "  <auth_users><value key=\"\" name=\"admin\" type=\"1\" data=\"Admin\"/>"
                   "</auth_users>\n"
                   "  <group_tag>new \"tag\"</group_tag>\n"
                   "  <vdom></vdom>\n"
                   "  <enable_dns_cache>1</enable_dns_cache>\n"
                   "  <alerts><alert_threshold>-2</alert_threshold></alerts>\n"
                   "</endpoint_control></tallowin_configuration>\n");
    const std::string bytes = States::Bytes(Registry());
    ToolResult changes = RunTool({"import", "--dry-run", file});
    EXPECT_EQ(changes.status, 0) << changes.err;
    EXPECT_EQ(changes.out,
              "Windows Registry Editor Version 5.00\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\KV_ESNAC]\n"
              "\"vdom\"=-\n"
              "\"alert_threshold\"=dword:fffffffe\n"
              "\"group_tag\"=\"new \\\"tag\\\"\"\n"
              "\n"
              "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users]\n"
              "\"admin\"=\"Admin\"\n"
              "\n"
              "[-HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users\\old "
              "group]\n"
              "\n");
    EXPECT_EQ(States::Bytes(Registry()), bytes);
}

// A file that does not load changes nothing: the header alone, and the import's status.
TEST_F(DryRunTest, FileThatDoesNotLoadPrintsNoChanges) {
    const std::string file = store.Dir().File("cut.xml");
    WriteFileBytes(file, "<tallowin_configuration><endpoint_control><vdom>x</vdom>");
    CreateKey(HKEY_LOCAL_MACHINE, u"software");
    ToolResult changes = RunTool({"import", "--dry-run", file});
    EXPECT_EQ(changes.status, 2);
    EXPECT_EQ(changes.out, "Windows Registry Editor Version 5.00\n\n");
    EXPECT_EQ(changes.err, "import --dry-run: result 2, last error 0\nkvconfig: " + file +
                               ":1: not well-formed XML (Error reading Element value.) in <vdom>, "
                               "which begins here\n");
}

// The copy ends with each dry run: in a batch, a line after dry runs (one whose file does not
// load, one that changes much) writes to the registry itself, and no copy is left (Linux: no
// copy folder beside the store; Windows: HKLM and HKCU of the process are mapped back, and the
// scratch key below HKCU\Software is gone).
TEST_F(DryRunTest, EachDryRunOfABatchEndsItsCopy) {
    ASSERT_EQ(RunTool({"reg", "import", kClientRegistry}).status, 0);
    const std::string cut = store.Dir().File("cut.xml");
    WriteFileBytes(cut, "<tallowin_configuration><endpoint_control><vdom>x</vdom>");
    const std::string marker = store.Dir().File("marker.reg");
    WriteFileBytes(marker,
                   "Windows Registry Editor Version 5.00\n\n"
                   "[HKEY_LOCAL_MACHINE\\software\\Quillmar\\Tallowin\\KV_ESNAC]\n"
                   "\"after_the_dry_runs\"=dword:00000001\n");
    const std::string lines = "import --dry-run " + cut + "\nimport --dry-run " +
                              kOtherConfiguration + "\nreg import " + marker + "\n";
    ToolResult batch = Run(Registry(), {"batch", "-"}, lines);
    EXPECT_EQ(batch.status, 2) << batch.err;
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    ASSERT_EQ(batch.out.compare(0, header.size() * 2, header + header), 0) << batch.out;
    EXPECT_NE(batch.out.find("[HKEY_LOCAL_MACHINE\\"), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("\nreg import: result 0, keys 1, values 1, deleted 0\n"),
              std::string::npos)
        << batch.out;

    States::Read(Registry());
    EXPECT_NE(Snapshot(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC")
                  .find("] after_the_dry_runs = 4:01000000\n"),
              std::string::npos)
        << "the line after the dry runs did not reach the registry";
    std::vector<std::string> left;
#ifdef _WIN32
    HKEY software = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &software), 0);
    char16_t name[256];
    DWORD chars = 256;
    for (DWORD i = 0; RegEnumKeyExW(software, i, name, &chars, nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
         ++i, chars = 256)
        left.push_back(U8(std::u16string(name, chars)));
    RegCloseKey(software);
#else
    for (const auto& entry : std::filesystem::directory_iterator(store.Dir().Path()))
        left.push_back(entry.path().filename().string());
#endif
    for (const std::string& name : left)
        EXPECT_EQ(name.find("kvconfig-dry-run"), std::string::npos) << name << " was left";
}

#ifdef _WIN32
// A dry run killed before it could delete its scratch key leaves it below HKCU\Software: the
// next dry run deletes each one whose process is gone, and leaves those of running processes
// and keys of other names.
TEST_F(DryRunTest, ScratchKeysThatKilledDryRunsLeftAreDeleted) {
    const std::u16string software = u"Software\\";
    const std::u16string gone = u"kvconfig-dry-run-4294967293";  // no process has this id
    const std::u16string running =
        u"kvconfig-dry-run-" + U16(std::to_string(GetCurrentProcessId()));
    const std::u16string other = u"kvconfig-dry-run-notes";
    for (const std::u16string& key : {gone, running, other})
        SetValue(HKEY_CURRENT_USER, software + key + u"\\HKLM\\software\\Quillmar\\Tallowin",
                 u"left", REG_DWORD, std::string(4, '\0'));
    ToolResult changes = Run(Registry(), {"import", "--dry-run", kExampleConfiguration});
    EXPECT_EQ(changes.status, 0) << changes.err;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, software + gone));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, software + running));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, software + other));
}
#endif

TEST_F(DryRunTest, RefusedWhereItHasNoImportToRun) {
    struct Refusal {
        const char* line;
        const char* message;
    };
    const Refusal refusals[] = {
        {"op --dry-run export-install out.xml", "--dry-run is for the import words of op only"},
        {"op --dry-run save_credentials -", "--dry-run is for the import words of op only"},
        {"export --dry-run out.xml", "unknown option --dry-run for export"},
        {"reg import --dry-run x.reg", "unknown option --dry-run for reg import"},
        {"import --dry-run=yes x.xml", "unknown option --dry-run for import"},
    };
    for (const Refusal& refusal : refusals) {
        ToolResult run = RunTool(Words(refusal.line));
        EXPECT_EQ(run.status, 64) << refusal.line;
        EXPECT_NE(run.err.find(refusal.message), std::string::npos) << refusal.line << run.err;
        EXPECT_EQ(run.out, "") << refusal.line;
    }
}

}  // namespace
}  // namespace kvtest
