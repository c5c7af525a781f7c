// AdvancedOp: the operation words and the mode flags they leave behind, the installer export,
// and the credentials that "save_credentials" stores encrypted in KV_ESNAC\Auth.
#include <stdlib.h>
#include <tinyxml.h>

#include <cstring>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/export_test_support.h"
#include "kvconfigd.h"
#include "session/call_session.h"
#include "support/notice_channel.h"
#include "support/session_password.h"
#include "utilsdll.h"

namespace {

using namespace exporttest;
using kvtest::SessionPasswordIsWiped;
using kvtest::U16;
using kvtest::U8;

// Relative to HKEY_LOCAL_MACHINE. Each logged-on user has one value here, named after that user.
const char16_t kAuth[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Auth";
// SetUp hands this text to the library through KVCONFIG_MACHINE_ID, and StoredRecord decrypts with
// it, so both must use the same constant.
const char kMachineId[] = "5f0c2a9e-machine";

// The session is process-wide and its mode flags outlive a call, so a test that skipped this would
// start with the flags of the one before. LogHandle is left alone: the tests expect the calls
// themselves to leave it null.
void ResetSession() {
    kv::CallSession& session = kv::Session();
    session.invalidValue = 0;
    session.installerExport = 0;
    session.gatewayImport = 0;
    session.gatewayIpImport = 0;
    session.installerImport = 0;
    session.WipePassword();
}

// A snapshot of the four mode flags that can be compared and printed. The tests fill it by
// position, so the member order matters: {0, 1, 1, 0} means gateway and gateway ip are on.
struct Flags {
    uint32_t installerExport;
    uint8_t gatewayImport;
    uint8_t gatewayIpImport;
    uint8_t installerImport;
    bool operator==(const Flags& o) const {
        return installerExport == o.installerExport && gatewayImport == o.gatewayImport &&
               gatewayIpImport == o.gatewayIpImport && installerImport == o.installerImport;
    }
};

// Lets a failed EXPECT_EQ show readable flags. The casts to int are needed because a uint8_t would
// be streamed as a character.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "{export " << f.installerExport << ", gateway " << int(f.gatewayImport)
               << ", gateway ip " << int(f.gatewayIpImport) << ", installer "
               << int(f.installerImport) << "}";
}

Flags SessionFlags() {
    const kv::CallSession& s = kv::Session();
    return {s.installerExport, s.gatewayImport, s.gatewayIpImport, s.installerImport};
}

// Gives each test a scratch store with the endpoint-control component and key in place, a fixed
// machine id and "alice" logged on. Single tests then take one of these away to see what the
// operation does without it.
class AdvancedOpTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        ResetSession();
        setenv("KVCONFIG_MACHINE_ID", kMachineId, 1);
        setenv("KVCONFIG_LOGGED_USER", "alice", 1);
        SetComponent(10, 1, 1);
        // save_credentials stores nothing when this key is missing, so it has to exist before the
        // credential tests run.
        CreateKey(kEsnac);
    }
    // Keeps sticky flags from reaching other suites that run in the same process.
    void TearDown() override { ResetSession(); }

    std::u16string Target(const std::string& name) const { return U16(store.Dir().File(name)); }

    // Takes the operation first for readability, while AdvancedOp itself expects the text first
    // and the operation second. The third argument is the same "0" for every call made through
    // here.
    static int32_t Op(const std::u16string& operation, const std::u16string& text,
                      const char16_t* password = nullptr) {
        return AdvancedOp(text.c_str(), operation.c_str(), u"0", password);
    }
};

// The import rows name a file that does not exist: result 2 shows that the import was tried, and
// the flags show that they are set even though it failed.
TEST_F(AdvancedOpTest, EachWordSetsItsFlagsAndGivesItsResult) {
    const std::u16string missingFile = Target("no-such-config.xml");
    struct Case {
        const char16_t* word;
        std::u16string text;
        int32_t result;
        Flags flags;
    };
    // Words match exactly. A different case, a trailing space or an empty word gives 0, sets no
    // flag and does no work, so 0 alone does not tell a caller that the operation was known.
    const Case cases[] = {
        {u"export-install", Target("installer.xml"), 0, {1, 0, 0, 0}},
        {u"save_credentials", u"_;pw", 0, {0, 0, 0, 0}},
        {u"import_plr_list", missingFile, 2, {0, 0, 0, 0}},
        {u"plr_import", missingFile, 2, {0, 1, 0, 0}},
        {u"import_plrip_config", missingFile, 2, {0, 1, 1, 0}},
        {u"import_installer_config", missingFile, 2, {0, 0, 0, 1}},
        {u"import_installer_config+ca", missingFile, 2, {0, 0, 0, 1}},
        {u"Export-Install", Target("not-written.xml"), 0, {0, 0, 0, 0}},
        {u"export-install ", Target("not-written.xml"), 0, {0, 0, 0, 0}},
        {u"", Target("not-written.xml"), 0, {0, 0, 0, 0}},
        {u"IMPORT_PLR_LIST", missingFile, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.word));
        // Needed for each row because the import flags stick: without it the gateway flag from
        // "plr_import" would still be on in the "import_installer_config" rows.
        ResetSession();
        EXPECT_EQ(Op(c.word, c.text, u"pw"), c.result);
        EXPECT_EQ(SessionFlags(), c.flags);
        EXPECT_TRUE(SessionPasswordIsWiped());
        EXPECT_EQ(kv::Session().LogHandle, nullptr);
    }
    TiXmlDocument doc;
    EXPECT_TRUE(doc.LoadFile(store.Dir().File("installer.xml")));
    // The three unknown export words share this path, so one check shows that none of them wrote a
    // file.
    EXPECT_FALSE(TiXmlDocument().LoadFile(store.Dir().File("not-written.xml")));
}

TEST_F(AdvancedOpTest, ModeFlagsStickAcrossCalls) {
    const std::u16string missingFile = Target("no-such-config.xml");
    Op(u"plr_import", missingFile);
    Op(u"import_plr_list", missingFile);
    // "import_plr_list" sets no flag of its own and does not clear the gateway flag left by
    // "plr_import".
    EXPECT_EQ(SessionFlags(), (Flags{0, 1, 0, 0}));
    Op(u"import_installer_config", missingFile);
    Op(u"export-install", Target("a.xml"));
    EXPECT_EQ(SessionFlags(), (Flags{1, 1, 0, 1}));
    Op(u"something else", u"");
    // Only the installer-export flag is assigned anew by each operation, here from 1 back to 0 by
    // an unknown word. The two import flags stay at 1.
    EXPECT_EQ(SessionFlags(), (Flags{0, 1, 0, 1}));
}

TEST_F(AdvancedOpTest, APlainExportRunsAsAnInstallerExportAfterExportInstall) {
    SetString(u"software\\Quillmar\\Tallowin\\KV_ESNAC\\mgscert_list", u"cert0", u"AB12");
    // The first child element tells the two export modes apart: "auth_users" for an installer
    // export, "enabled" for a plain one. The resize gives an empty list one empty string, so
    // names[0] is valid and the comparison fails cleanly.
    auto firstNames = [this](const std::string& name) {
        TiXmlDocument doc;
        EXPECT_TRUE(doc.LoadFile(store.Dir().File(name))) << name;
        std::vector<std::string> names = ChildNames(doc.RootElement());
        names.resize(1);
        return names[0];
    };
    const std::u16string plain1 = Target("plain1.xml");
    const std::u16string plain2 = Target("plain2.xml");
    // The order of these four calls is the test. "export-install" turns the flag on, the first
    // ExportToXml inherits it, "save_credentials" turns it off, and the second ExportToXml is
    // plain again.
    ASSERT_EQ(Op(u"export-install", Target("installer.xml")), 0);
    ASSERT_EQ(ExportToXml(plain1.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(Op(u"save_credentials", u"u;p"), 0);
    ASSERT_EQ(ExportToXml(plain2.c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(firstNames("installer.xml"), "auth_users");
    EXPECT_EQ(firstNames("plain1.xml"), "auth_users");
    EXPECT_EQ(firstNames("plain2.xml"), "enabled");
}

TEST_F(AdvancedOpTest, ExportInstallGivesZeroAlsoWhenTheExportFails) {
    // The parent folder does not exist, so the file cannot be written. The result is the same 0 as
    // on success, and the flag is set and the password wiped as usual.
    EXPECT_EQ(Op(u"export-install", Target("missing-folder/x.xml"), u"pw"), 0);
    EXPECT_EQ(SessionFlags(), (Flags{1, 0, 0, 0}));
    EXPECT_TRUE(SessionPasswordIsWiped());
}

TEST_F(AdvancedOpTest, ExportInstallProtectsWithThePassword) {
    // A protected string of a subtree leaves the registry only in "EncX " form.
    HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE,
                              u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Host_Verification");
    ASSERT_NE(key, nullptr);
    ASSERT_TRUE(reg_setstring_encW(key, u"pin", u"host-secret-77"));
    reg_closekeyW(key);
    const std::u16string path = Target("installer.xml");
    ASSERT_EQ(Op(u"export-install", path, u"installer password"), 0);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(U8(path)));
    const TiXmlElement* value = Find(doc.RootElement(), "Host_Verification/value");
    ASSERT_NE(value, nullptr);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(std::string(value->Attribute("data")).rfind("EncX ", 0), 0u);
    EXPECT_STREQ(value->Attribute("enc"), "1");
    // Searches the raw bytes of the whole file, so the plain text would be found in any element or
    // attribute, not just in the one checked above.
    EXPECT_EQ(kvtest::ReadFileBytes(U8(path)).find("host-secret-77"), std::string::npos);
}

// Receives the change notices that the library posts to the service's channel (in the scratch
// store's notice folder on Linux).
class NoticeListener {
public:
    // Create the listener before the operations it watches, so that the channel is already bound
    // when they post. The folder has to be that of the scratch store.
    explicit NoticeListener(const std::string& folder)
        : m_channel(folder, "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}") {
        EXPECT_TRUE(m_channel.Bound());
    }

    // The codes of the notices that arrive within a short wait.
    std::vector<uint32_t> Codes() {
        std::vector<uint32_t> codes;
        // Each Receive waits for a limited time, and the first one that brings nothing ends the
        // loop. A step that expects no notice therefore costs one full wait.
        while (std::optional<std::string> datagram = m_channel.Receive(200)) {
            EXPECT_EQ(datagram->size(), 24u);
            // EXPECT_EQ does not stop the function, so this guard keeps the eight byte reads below
            // inside a datagram that is too short.
            if (datagram->size() < 8)
                continue;
            const auto* notice = reinterpret_cast<const uint8_t*>(datagram->data());
            // Two little-endian 32-bit numbers open the datagram: the message at offset 0 and the
            // code at offset 4. Bytes D1 80 00 00 give 209 + 128 * 256 = 32977.
            uint32_t message = notice[0] | notice[1] << 8 | notice[2] << 16 | notice[3] << 24;
            EXPECT_EQ(message, 32977u);
            codes.push_back(notice[4] | notice[5] << 8 | notice[6] << 16 | notice[7] << 24);
        }
        return codes;
    }

private:
    kvtest::NoticeChannel m_channel;
};

// Only an import that succeeds posts a notice; one whose file is missing posts none. The code
// depends on the sticky gateway flag: the same "import_plr_list" gives 8 before "plr_import" has
// run and 26 after it.
TEST_F(AdvancedOpTest, ImportsPostOneNoticeAfterTheirCommitAndOthersNone) {
    const std::u16string file = Target("plain.xml");
    kvtest::WriteFileBytes(U8(file),
                           "<tallowin_configuration><endpoint_control><avatar_enabled>0"
                           "</avatar_enabled></endpoint_control></tallowin_configuration>");
    NoticeListener listener(store.Dir().Path());
    struct Step {
        const char16_t* word;
        std::u16string text;
        std::vector<uint32_t> codes;
    };
    const Step steps[] = {
        {u"import_plr_list", file, {8}},
        {u"export-install", Target("out.xml"), {}},
        {u"save_credentials", u"u;p", {}},
        {u"import_plr_list", Target("missing.xml"), {}},
        {u"plr_import", file, {26}},
        // The gateway-import flag stays on.
        {u"import_plr_list", file, {26}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(U8(step.word));
        Op(step.word, step.text);
        // Draining the channel after every step ties each notice to its own step; a late or second
        // one would show up as a mismatch.
        EXPECT_EQ(listener.Codes(), step.codes);
    }
}

TEST_F(AdvancedOpTest, AnImportReportsInvalidSettingsThroughTheLastError) {
    const std::u16string bad = Target("bad.xml");
    kvtest::WriteFileBytes(U8(bad),
                           "<tallowin_configuration><endpoint_control><enabled>yes</enabled>"
                           "</endpoint_control></tallowin_configuration>");
    const std::u16string good = Target("good.xml");
    kvtest::WriteFileBytes(U8(good),
                           "<tallowin_configuration><endpoint_control><enabled>1</enabled>"
                           "</endpoint_control></tallowin_configuration>");

    // 1234 is a marker: finding it again after the call shows that the caller's last error was
    // preserved.
    SetLastError(1234);
    EXPECT_EQ(Op(u"import_plr_list", good), 0);
    EXPECT_EQ(GetLastError(), 1234u);
    SetLastError(1234);
    EXPECT_EQ(Op(u"save_credentials", u"u;p"), 0);
    EXPECT_EQ(GetLastError(), 1234u);

    // The import still returns 0 although "yes" is not valid for this setting. The last error, 87
    // (ERROR_INVALID_PARAMETER), is the only sign the caller gets.
    EXPECT_EQ(Op(u"import_plr_list", bad), 0);
    EXPECT_EQ(GetLastError(), 87u);
    kv::Session().invalidValue = 0;
}

// ---- save_credentials ----

// The value of user in KV_ESNAC\Auth, decrypted; nullopt when there is none.
std::optional<std::u16string> StoredRecord(const std::u16string& user) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAuth, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    // The first query passes no buffer and only asks for the size. It is counted in bytes, hence
    // the division by 2 for UTF-16 units.
    LSTATUS status = RegQueryValueExW(key, user.c_str(), nullptr, &type, nullptr, &bytes);
    std::u16string hex(bytes / 2, u'\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExW(key, user.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(hex.data()), &bytes);
    // Closed before status is looked at, so the key is released on the failure path too.
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    EXPECT_EQ(type, REG_SZ);
    // Zero-terminated, and the stored byte count covers the terminator.
    EXPECT_FALSE(hex.empty());
    EXPECT_EQ(hex.back(), u'\0');
    hex.pop_back();
    EXPECT_EQ(bytes, (hex.size() + 1) * 2);
    for (char16_t c : hex)
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << int(c);

    // Two hex digits make one byte. cipherBytes goes in as the buffer's capacity and comes back as
    // the decoded length, which the decryption below relies on.
    std::vector<BYTE> cipher(hex.size() / 2 + 1);
    DWORD cipherBytes = static_cast<DWORD>(cipher.size());
    EXPECT_TRUE(hex2bin(hex.c_str(), static_cast<DWORD>(hex.size()), cipher.data(), &cipherBytes));
    std::vector<BYTE> plain(cipherBytes);
    DWORD plainBytes = cipherBytes;
    const std::u16string machineId = U16(kMachineId);
    EXPECT_EQ(
        decrypt_buffer(cipher.data(), cipherBytes, plain.data(), &plainBytes, machineId.c_str()),
        0);
    // Encryption adds 28 bytes. For "alice\npa55\n" the record has 11 characters plus the zero, 24
    // bytes; that gives 52 encrypted bytes, 104 hex digits and, with the terminator, 210 stored
    // bytes.
    EXPECT_EQ(plainBytes + 28, cipherBytes);
    std::u16string record(reinterpret_cast<const char16_t*>(plain.data()), plainBytes / 2);
    // The record carries its terminating zero.
    EXPECT_FALSE(record.empty());
    if (!record.empty()) {
        EXPECT_EQ(record.back(), u'\0');
        record.pop_back();
    }
    return record;
}

// The text is split at semicolons, empty fields are dropped, and the first three that remain are
// joined by line feeds. A missing third field becomes empty, a first field of exactly "_" becomes
// an empty name, and fewer than two fields store nothing. So ";;bob;;;pa55;;CORP;" leaves bob,
// pa55 and CORP.
TEST_F(AdvancedOpTest, CredentialTextsAndTheRecordsTheyGive) {
    struct Case {
        const char* label;
        std::u16string text;
        std::optional<std::u16string> record;  // nullopt: nothing stored
    };
    const Case cases[] = {
        {"three fields", u"bob;pa55;CORP", u"bob\npa55\nCORP"},
        {"lone underscore, two fields", u"_;pa55", u"\npa55\n"},
        {"two fields", u"bob;pa55", u"bob\npa55\n"},
        {"runs of separators", u";;bob;;;pa55;;CORP;", u"bob\npa55\nCORP"},
        {"empty field moves the next one up", u"bob;;pa55", u"bob\npa55\n"},
        {"fields after the third ignored", u"bob;pa55;CORP;extra;more", u"bob\npa55\nCORP"},
        {"two underscores stand for themselves", u"__;pa55", u"__\npa55\n"},
        {"underscore and more stands for itself", u"_x;pa55", u"_x\npa55\n"},
        {"non-ASCII", u"jürgen;pässwörd;DOMÄNE", u"jürgen\npässwörd\nDOMÄNE"},
        {"one field", u"bob", std::nullopt},
        {"lone underscore alone", u"_", std::nullopt},
        {"only separators", u";;;", std::nullopt},
        {"empty", u"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Removes the record of the row before; otherwise the rows that expect nothing stored
        // would find an old one. It also makes each storing row create the Auth key again.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kAuth);
        // The password argument plays no part in the encryption: StoredRecord decrypts with the
        // machine id alone.
        EXPECT_EQ(Op(u"save_credentials", c.text, u"ignored password"), 0);
        // The value is named after the logged-on user, "alice", even where the text names "bob".
        EXPECT_EQ(StoredRecord(u"alice"), c.record);
        EXPECT_TRUE(SessionPasswordIsWiped());
    }
}

TEST_F(AdvancedOpTest, ANullTextStoresNothing) {
    EXPECT_EQ(AdvancedOp(nullptr, u"save_credentials", nullptr, nullptr), 0);
    EXPECT_EQ(StoredRecord(u"alice"), std::nullopt);
}

TEST_F(AdvancedOpTest, WithNobodyLoggedOnNothingIsStored) {
    // An empty name stands for nobody being logged on.
    setenv("KVCONFIG_LOGGED_USER", "", 1);
    SetString(kAuth, u"0", u"older value");
    EXPECT_EQ(Op(u"save_credentials", u"bob;pa55"), 0);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAuth, 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // A count of 1 shows both halves: no value was added under an empty name, and the older value
    // "0" was not removed, since that happens only after a user's value has been stored.
    EXPECT_EQ(values, 1u) << "only the older value";
}

TEST_F(AdvancedOpTest, WithoutTheEndpointControlKeyNothingIsCreated) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEsnac);
    EXPECT_EQ(Op(u"save_credentials", u"bob;pa55"), 0);
    HKEY key = nullptr;
    // Checking the parent is enough, because creating Auth below it would have brought it back.
    EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEsnac, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// Three saves for two users: alice, bob, then alice again. The last must replace alice's whole
// record, the new domain included, and leave bob's untouched.
TEST_F(AdvancedOpTest, SavingAgainReplacesTheUsersValueOnly) {
    SetString(kAuth, u"0", u"older value");
    ASSERT_EQ(Op(u"save_credentials", u"alice;first"), 0);
    setenv("KVCONFIG_LOGGED_USER", "bob", 1);
    ASSERT_EQ(Op(u"save_credentials", u"bob;second"), 0);
    setenv("KVCONFIG_LOGGED_USER", "alice", 1);
    ASSERT_EQ(Op(u"save_credentials", u"alice;third;X"), 0);

    EXPECT_EQ(StoredRecord(u"alice"), std::u16string(u"alice\nthird\nX"));
    EXPECT_EQ(StoredRecord(u"bob"), std::u16string(u"bob\nsecond\n"));
    // The older value is removed once a user's value is in.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAuth, 0, KEY_READ, &key), ERROR_SUCCESS);
    // With no buffers passed, the query only tests whether the value exists.
    EXPECT_EQ(RegQueryValueExW(key, u"0", nullptr, nullptr, nullptr, nullptr),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(AdvancedOpTest, TheCredentialsNeverReachTheStoreInTheClear) {
    const std::u16string secret = u"Pl41n-Cr3dential";
    ASSERT_EQ(Op(u"save_credentials", u"alice;" + secret + u";DOM"), 0);
    // Proves that the secret really was stored; without this the searches below would also pass if
    // nothing had been saved.
    ASSERT_EQ(StoredRecord(u"alice"), u"alice\n" + secret + u"\nDOM");
    // The record is held as UTF-16, so a leak could appear in that form as well as in UTF-8; both
    // are searched for.
    const std::string utf16(reinterpret_cast<const char*>(secret.data()), secret.size() * 2);
    // SQLite may keep copies of changed pages in its write-ahead log or rollback journal, so these
    // are searched along with the store itself and the library's log.
    for (const std::string& file : {store.StorePath(), store.StorePath() + "-wal",
                                    store.StorePath() + "-journal", store.LogPath()}) {
        const std::string bytes = kvtest::ReadFileBytes(file);
        EXPECT_EQ(bytes.find(U8(secret)), std::string::npos) << file;
        EXPECT_EQ(bytes.find(utf16), std::string::npos) << file;
    }
}

TEST_F(AdvancedOpTest, CallsFromSeveralThreadsRunOneAfterAnother) {
    const std::u16string bad = Target("bad.xml");
    kvtest::WriteFileBytes(U8(bad),
                           "<tallowin_configuration><endpoint_control><enabled>yes</enabled>"
                           "</endpoint_control></tallowin_configuration>");
    constexpr int kRounds = 5;
    struct Worker {
        const char16_t* word;
        std::u16string text;
        DWORD lastError;  // the thread's last error after each call
    };
    // The two failing imports compete with operations that preserve the last error. If calls
    // shared that state across threads, an 87 would turn up in the wrong worker or a 1234 in an
    // import.
    const std::vector<Worker> workers = {
        {u"import_plr_list", bad, 87},
        {u"import_plr_list", bad, 87},
        {u"save_credentials", u"alice;pa55", 1234},
        {u"export-install", Target("threads.xml"), 1234},
    };
    // Sized before the threads start and never resized while they run. Each thread appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<int32_t>> results(workers.size());
    std::vector<std::vector<DWORD>> errors(workers.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers.size(); ++w) {
        // w is captured by value because the loop changes it while earlier threads run. The rest
        // can be captured by reference, as all threads are joined before those objects go away.
        threads.emplace_back([&, w] {
            for (int r = 0; r < kRounds; ++r) {
                // Set again in every round, since a failing import leaves 87 behind on its thread.
                SetLastError(1234);
                results[w].push_back(Op(workers[w].word, workers[w].text, u"pw"));
                errors[w].push_back(GetLastError());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t w = 0; w < workers.size(); ++w) {
        SCOPED_TRACE(U8(workers[w].word));
        EXPECT_EQ(results[w], std::vector<int32_t>(kRounds, 0));
        EXPECT_EQ(errors[w], std::vector<DWORD>(kRounds, workers[w].lastError));
    }
    EXPECT_TRUE(SessionPasswordIsWiped());
    EXPECT_EQ(kv::Session().LogHandle, nullptr);
    EXPECT_EQ(StoredRecord(u"alice"), std::u16string(u"alice\npa55\n"));
    TiXmlDocument doc;
    // A file that parses after five rounds shows that the exports did not leave a broken document.
    EXPECT_TRUE(doc.LoadFile(store.Dir().File("threads.xml")));
    kv::Session().invalidValue = 0;
}

}  // namespace
