// import --dry-run: the import runs on a copy of the store. The store itself (its bytes, its
// machine key, its folder), the log and the service's notice socket see nothing of it, and the
// printed changes, applied with reg import, give the state that the import itself makes, for
// every fixture file and every import word.
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

const std::string kExamples = std::string(KV_TEST_FIXTURES) + "/../../examples/";
const std::string kClientRegistry = kExamples + "client_registry.reg";
const std::string kExampleConfiguration = kExamples + "tallowin_configuration.xml";
const std::string kExamplePassword = "example-password\n";
// A configuration that changes much of what the example's import made.
const std::string kOtherConfiguration = std::string(KV_TEST_FIXTURES) + "/import/full_section.xml";
constexpr char kSealMarker[] = "KVPROT1:";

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

// Protected registry strings are sealed under the store's machine key with a fresh nonce each
// time they are written: two stores holding the same secret hold different bytes. The utility
// library reads them back as plain text.
class SealedReader {
public:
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
    bool Ready() const { return m_get != nullptr && m_free != nullptr; }

    // The plain text of the value, or a mark that it does not open.
    std::string Read(const std::u16string& key_path, const std::u16string& name) const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(key_path.c_str()), 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return "<no key>";
        WCHAR* text = nullptr;
        std::string plain = "<does not open>";
        if (m_get(key, reinterpret_cast<const WCHAR*>(name.c_str()), &text, 0) && text != nullptr)
            plain = "plain:" + U8(reinterpret_cast<const char16_t*>(text));
        m_free(text);
        RegCloseKey(key);
        return plain;
    }

private:
    using GetString = BOOL (*)(HKEY, const WCHAR*, WCHAR**, DWORD);
    using FreeBuffer = void (*)(void*);
    void* m_library = nullptr;
    GetString m_get = nullptr;
    FreeBuffer m_free = nullptr;
};

// reg export of HKLM\software from the store at path, with each sealed value's data replaced by
// its plain text as that store opens it.
std::string Dump(const std::string& path, const SealedReader& sealed) {
    ToolResult run = RunTool({"--registry", path, "reg", "export", "-", "software"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(KvRegUseStore(path.c_str()), 0);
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

void CopyStore(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    fs::copy_file(from, to);
    if (fs::exists(from + ".key"))
        fs::copy_file(from + ".key", to + ".key");
}

class DryRunTest : public StoreTest {
protected:
    void SetUp() override {
        password = store.Dir().File("password");
        WriteFileBytes(password, kExamplePassword);
    }
    // A store holding the client's registry of the example, so that imports change and
    // remove what is there as well as add.
    std::string FilledStore(const std::string& name) {
        std::string path = store.Dir().File(name);
        ToolResult run = RunTool({"--registry", path, "reg", "import", kClientRegistry});
        EXPECT_EQ(run.status, 0) << run.err;
        return path;
    }
    ToolResult Run(const std::string& registry, const std::vector<std::string>& words,
                   const std::string& input = std::string()) {
        std::vector<std::string> args = {"--registry", registry, "--password-file", password};
        args.insert(args.end(), words.begin(), words.end());
        return RunTool(args, input);
    }

    std::string password;
};

TEST_F(DryRunTest, ChangesAppliedWithRegImportGiveTheImportsOwnResult) {
    SealedReader sealed;
    ASSERT_TRUE(sealed.Ready()) << dlerror();
    const std::string base = FilledStore("base.db");
    int case_number = 0;
    for (const std::string& file : ConfigurationFiles()) {
        for (const ImportWay& way : kWays) {
            SCOPED_TRACE(file + " by " + way.name);
            const std::string n = std::to_string(++case_number);
            const std::string real = store.Dir().File("real" + n + ".db");
            const std::string dry = store.Dir().File("dry" + n + ".db");
            CopyStore(base, real);
            CopyStore(base, dry);

            ToolResult imported = Run(real, WayWords(way, false, file));
            const std::string before = ReadFileBytes(dry);
            ToolResult changes = Run(dry, WayWords(way, true, file));
            EXPECT_EQ(changes.status, imported.status) << changes.err;
            EXPECT_EQ(ReadFileBytes(dry), before) << "the dry run wrote to the store";
            // The result line of the import, on stderr, with the same result and last error,
            // and what the import said of its file.
            std::string line = imported.out;
            line.insert(line.find(':'), " --dry-run");
            EXPECT_EQ(changes.err, line + imported.err);
            ASSERT_EQ(changes.out.compare(0, 38, "Windows Registry Editor Version 5.00\n\n"), 0)
                << changes.out;

            ToolResult applied = Run(dry, {"reg", "import", "-"}, changes.out);
            ASSERT_EQ(applied.status, 0) << applied.err << changes.out;
            EXPECT_EQ(Dump(dry, sealed), Dump(real, sealed)) << changes.out;
        }
    }
    KvRegUseStore(store.StorePath().c_str());
}

// An import made a second time changes nothing, and its dry run says so: protected strings,
// sealed anew (with other bytes) at every write, are not changes when their secret is the same.
TEST_F(DryRunTest, SecondImportOfTheSameFileShowsNoChanges) {
    const std::string base = FilledStore("base.db");
    int case_number = 0;
    for (const std::string& file : ConfigurationFiles()) {
        for (const ImportWay& way : kWays) {
            SCOPED_TRACE(file + " by " + way.name);
            const std::string path = store.Dir().File("again" + std::to_string(++case_number));
            CopyStore(base, path);
            ToolResult first = Run(path, WayWords(way, false, file));
            ToolResult again = Run(path, WayWords(way, true, file));
            EXPECT_EQ(again.status, first.status) << again.err;
            EXPECT_EQ(again.out, "Windows Registry Editor Version 5.00\n\n");
        }
    }
}

// --exit-code: 4 when the import would change something, 0 when not; a higher status of the
// import wins, and the summary goes to stderr after the result line.
TEST_F(DryRunTest, ExitCodeSaysWhetherTheImportWouldChangeSomething) {
    const std::string path = FilledStore("exit-code.db");
    const std::string file = kExamples + "tallowin_configuration.xml";
    const std::string invalid = store.Dir().File("invalid.xml");
    WriteFileBytes(invalid,
                   "<tallowin_configuration><endpoint_control><enabled>yes</enabled>"
                   "<enable_dns_cache>0</enable_dns_cache>"
                   "</endpoint_control></tallowin_configuration>");
    const std::string before = ReadFileBytes(path);
    for (const char* way : {"import", "op import_plr_list"}) {
        SCOPED_TRACE(way);
        std::vector<std::string> words = Words(way);
        words.insert(words.end(), {"--dry-run", "--exit-code", file});
        ToolResult would = Run(path, words);
        EXPECT_EQ(would.status, 4) << would.err;
        EXPECT_EQ(would.err, std::string(way) +
                                 " --dry-run: result 0, last error 0\n3 keys, 8 values would "
                                 "change\n");
        EXPECT_EQ(ReadFileBytes(path), before);
    }
    // The same import made: nothing more would change.
    ASSERT_EQ(Run(path, {"import", file}).status, 0);
    ToolResult again = Run(path, {"import", "--dry-run", "--exit-code", file});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err,
              "import --dry-run: result 0, last error 0\n0 keys, 0 values would change\n");
    // An invalid value (3) is below 4; a file that does not load (2) changes nothing.
    ToolResult invalid_run = Run(path, {"import", "--dry-run", "--exit-code", invalid});
    EXPECT_EQ(invalid_run.status, 4) << invalid_run.err;
    ToolResult refused = Run(path, {"import", "--exit-code", file});
    EXPECT_EQ(refused.status, 64);
    EXPECT_NE(refused.err.find("kvconfig: --exit-code goes with --dry-run only\n"),
              std::string::npos);
}

// Nothing beside the store changes either: no file appears or stays in its folder, the log is
// not written, and the service hears nothing, while the import itself is heard.
TEST_F(DryRunTest, LeavesTheStoreItsKeyTheLogAndTheServiceAlone) {
    ASSERT_EQ(RunTool({"reg", "import", kClientRegistry}).status, 0);
    ASSERT_EQ(RunTool({"--password-file", password, "import", kExampleConfiguration}).status, 0);
    auto folder = [&]() {
        std::map<std::string, std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(store.Dir().Path()))
            files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
        return files;
    };
    const auto before = folder();
    ASSERT_EQ(before.count("registry.db.key"), 1u);

    // The listener ends at its first notice: while it is there (its socket in the folder) it
    // has heard nothing. Its time limit only ends a run that has gone wrong; runs under
    // Valgrind are many times slower, and KVCONFIG_TEST_TIME_SCALE stretches it for them.
    const char* scale = getenv("KVCONFIG_TEST_TIME_SCALE");
    const int limit = 60 * std::max(1, scale != nullptr ? atoi(scale) : 1);
    ToolProcess listener({"listen", "--count", "1", "--timeout", std::to_string(limit)});
    ASSERT_TRUE(listener.WaitForStderr("listening on", 10000));
    const auto with_socket = folder();
    for (const ImportWay& way : kWays) {
        ToolResult changes = RunTool([&] {
            std::vector<std::string> args = {"--password-file", password};
            for (const std::string& word : WayWords(way, true, kOtherConfiguration))
                args.push_back(word);
            return args;
        }());
        EXPECT_EQ(changes.status, 0) << way.name << ": " << changes.err;
        EXPECT_NE(changes.out.find("[HKEY_LOCAL_MACHINE\\"), std::string::npos) << way.name;
        EXPECT_EQ(folder(), with_socket) << way.name;
    }
    ASSERT_EQ(RunTool({"--password-file", password, "import", kExampleConfiguration}).status, 0);
    ToolResult heard = listener.Finish(1000 * limit);
    EXPECT_EQ(heard.status, 0) << heard.err;
    EXPECT_EQ(heard.out,
              "notice message=32977 code=8 session=" + heard.out.substr(heard.out.rfind('=') + 1));
    EXPECT_EQ(std::count(heard.out.begin(), heard.out.end(), '\n'), 1);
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
    const std::string bytes = ReadFileBytes(store.StorePath());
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
    EXPECT_EQ(ReadFileBytes(store.StorePath()), bytes);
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
