// Protected registry strings: read back as plain text, recognised, portable within the machine,
// and never at rest in the clear.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "support/utf16_bytes.h"
#include "test_helpers.h"
#include "utilsdll.h"
#ifndef _WIN32
#include "winapi/store.h"
#endif

namespace {

constexpr const char16_t* kPath = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client";

class ProtectedStringTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        key = reg_createkeyW(HKEY_LOCAL_MACHINE, kPath);
        ASSERT_NE(key, nullptr);
    }
    void TearDown() override { reg_closekeyW(key); }

    std::u16string Read(HKEY k, const char16_t* name, bool* ok = nullptr) {
        WCHAR* text = nullptr;
        BOOL got = reg_getstringW(k, name, &text, 0);
        if (ok != nullptr)
            *ok = got != 0;
        std::u16string out = got && text != nullptr ? text : u"";
        reg_free(text);
        return out;
    }
    std::u16string Stored(const char16_t* name) {
        DWORD type = 0, size = 0;
        EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        std::u16string data(size / 2, u'\0');
        EXPECT_EQ(
            RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size),
            ERROR_SUCCESS);
        while (!data.empty() && data.back() == 0)
            data.pop_back();
        return data;
    }
    std::string KeyFile() const { return store.StorePath() + ".key"; }

    HKEY key = nullptr;
};

TEST_F(ProtectedStringTest, ReadsBackAsThePlainText) {
    const std::u16string texts[] = {u"", u"registration-password-123",
                                    u"\u00fcber \u20ac \U0001F511", std::u16string(3000, u'z')};
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(text.size());
        ASSERT_TRUE(reg_setstring_encW(key, u"secret", text.c_str()));
        EXPECT_TRUE(reg_is_encrypted_valueW(key, u"secret"));
        bool ok = false;
        EXPECT_EQ(Read(key, u"secret", &ok), text);
        EXPECT_TRUE(ok);
        if (!text.empty()) {
            EXPECT_EQ(Stored(u"secret").find(text), std::u16string::npos);
        }
    }
    EXPECT_FALSE(reg_setstring_encW(key, u"null", nullptr));
}

TEST_F(ProtectedStringTest, OnlyProtectedValuesAreReportedAsSuch) {
    ASSERT_TRUE(reg_setstring_encW(key, u"p", u"x"));
    std::u16string stored = Stored(u"p");
    ASSERT_TRUE(reg_setstringW(key, u"plain", u"x"));
    ASSERT_TRUE(reg_setDWORDW(key, u"number", 1));
    // Look-alikes: the stored form cut short, with a non-hex digit, or with an odd digit count.
    std::u16string short_form = stored.substr(0, stored.size() - 2);
    std::u16string bad_digit = stored;
    bad_digit.back() = u'G';
    std::u16string odd = stored + u"0";
    ASSERT_TRUE(reg_setstringW(key, u"short", stored.substr(0, 20).c_str()));
    ASSERT_TRUE(reg_setstringW(key, u"bad", bad_digit.c_str()));
    ASSERT_TRUE(reg_setstringW(key, u"odd", odd.c_str()));
    EXPECT_TRUE(reg_is_encrypted_valueW(key, u"p"));
    for (const char16_t* name : {u"plain", u"number", u"missing", u"short", u"bad", u"odd"})
        EXPECT_FALSE(reg_is_encrypted_valueW(key, name)) << kvtest::U8(name);
    // The look-alikes that are not protected read as what they are.
    EXPECT_EQ(Read(key, u"bad"), bad_digit);
}

// The stored form does not depend on the value's name or key: copied elsewhere it reads the same.
// Protecting the text a value already holds leaves its stored bytes as they are (a new seal
// would differ, with a new nonce); another text, or a plain value, is written.
TEST_F(ProtectedStringTest, TheSameTextAgainLeavesTheStoredBytes) {
    struct Row {
        const char* what;
        bool plainFirst;
        const char16_t* first;
        const char16_t* second;
        bool kept;
    };
    const Row rows[] = {
        {"same text", false, u"tok-42", u"tok-42", true},
        {"empty text", false, u"", u"", true},
        {"another text", false, u"tok-42", u"tok-43", false},
        {"a longer text", false, u"tok-42", u"tok-42x", false},
        {"a plain value first", true, u"tok-42", u"tok-42", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(row.plainFirst ? reg_setstringW(key, u"v", row.first)
                                   : reg_setstring_encW(key, u"v", row.first));
        const std::u16string before = Stored(u"v");
        ASSERT_TRUE(reg_setstring_encW(key, u"v", row.second));
        EXPECT_EQ(Stored(u"v") == before, row.kept);
        EXPECT_TRUE(reg_is_encrypted_valueW(key, u"v"));
        EXPECT_EQ(Read(key, u"v"), row.second);
        ASSERT_TRUE(reg_removevalueW(key, u"v"));
    }
}

TEST_F(ProtectedStringTest, CopiedStoredFormReadsTheSameElsewhere) {
    ASSERT_TRUE(reg_setstring_encW(key, u"client_token", u"tok-42"));
    std::u16string stored = Stored(u"client_token");
    HKEY other = reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_EDR\\x");
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(reg_setstringW(other, u"copy", stored.c_str()));
    EXPECT_TRUE(reg_is_encrypted_valueW(other, u"copy"));
    EXPECT_EQ(Read(other, u"copy"), u"tok-42");
    reg_closekeyW(other);
}

TEST_F(ProtectedStringTest, DamagedStoredFormFailsInsteadOfGivingGarbage) {
    ASSERT_TRUE(reg_setstring_encW(key, u"p", u"the secret"));
    std::u16string stored = Stored(u"p");
    for (size_t at : {size_t{9}, stored.size() / 2, stored.size() - 1}) {
        std::u16string damaged = stored;
        damaged[at] = damaged[at] == u'0' ? u'1' : u'0';
        ASSERT_TRUE(reg_setstringW(key, u"d", damaged.c_str()));
        WCHAR* text = reinterpret_cast<WCHAR*>(0x1);
        EXPECT_FALSE(reg_getstringW(key, u"d", &text, 0)) << at;
        EXPECT_EQ(text, reinterpret_cast<WCHAR*>(0x1));
    }
}

TEST_F(ProtectedStringTest, MachineKeyFileIsPrivateAndKept) {
    KVTEST_LINUX_ONLY("the machine key file beside the Linux store; Windows seals with DPAPI");
#ifndef _WIN32
    ASSERT_TRUE(reg_setstring_encW(key, u"a", u"one"));
    struct stat st;
    ASSERT_EQ(stat(KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    std::string first = kvtest::ReadFileBytes(KeyFile());
    ASSERT_TRUE(reg_setstring_encW(key, u"b", u"two"));
    EXPECT_EQ(kvtest::ReadFileBytes(KeyFile()), first);
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store.Dir().Path()))
        files += entry.path().string().find(".tmp") != std::string::npos ? 1 : 0;
    EXPECT_EQ(files, 0u);
#endif
}

// Values protected under one machine's key do not open under another's; a damaged key file is
// refused and left alone, since replacing it would lose every value protected under it.
TEST_F(ProtectedStringTest, ForeignOrDamagedMachineKeyIsRefused) {
    KVTEST_LINUX_ONLY("the machine key file beside the Linux store; Windows seals with DPAPI");
#ifndef _WIN32
    ASSERT_TRUE(reg_setstring_encW(key, u"a", u"one"));
    kvtest::WriteFileBytes(KeyFile(), std::string(32, 'k'));
    bool ok = true;
    Read(key, u"a", &ok);
    EXPECT_FALSE(ok);

    kvtest::WriteFileBytes(KeyFile(), std::string(31, 'k'));
    EXPECT_FALSE(reg_setstring_encW(key, u"b", u"two"));
    EXPECT_EQ(kvtest::ReadFileBytes(KeyFile()), std::string(31, 'k'));
#endif
}

// The key is the one the key file holds now, whatever became of the file since the last value:
// replaced by another file (old values no longer open, new ones are sealed under the new key),
// rewritten in place, or removed (the next value makes a new key file).
TEST_F(ProtectedStringTest, TheKeyIsTheKeyFileAsItIsNow) {
    KVTEST_LINUX_ONLY("the machine key file beside the Linux store; Windows seals with DPAPI");
#ifndef _WIN32
    ASSERT_TRUE(reg_setstring_encW(key, u"a", u"one"));
    const std::string first = kvtest::ReadFileBytes(KeyFile());

    ASSERT_EQ(std::remove(KeyFile().c_str()), 0);
    kvtest::WriteFileBytes(KeyFile(), std::string(32, 'n'));  // a new file, another key
    bool ok = true;
    Read(key, u"a", &ok);
    EXPECT_FALSE(ok) << "a value sealed under the replaced key opened";
    ASSERT_TRUE(reg_setstring_encW(key, u"b", u"two"));
    kvtest::WriteFileBytes(KeyFile(), first);  // the first key back, in place
    EXPECT_EQ(Read(key, u"a", &ok), u"one");
    EXPECT_TRUE(ok);
    Read(key, u"b", &ok);
    EXPECT_FALSE(ok) << "a value sealed under the key of the replacing file opened under another";

    ASSERT_EQ(std::remove(KeyFile().c_str()), 0);
    ASSERT_TRUE(reg_setstring_encW(key, u"c", u"three"));
    EXPECT_EQ(kvtest::ReadFileBytes(KeyFile()).size(), 32u) << "no key file was made again";
    EXPECT_EQ(Read(key, u"c"), u"three");
#endif
}

// Several processes that protect their first value at the same moment agree on one machine key:
// whichever made the key file first, every value opens in every process.
TEST_F(ProtectedStringTest, ProcessesRacingForTheFirstKeyShareIt) {
    KVTEST_LINUX_ONLY("forked processes making the Linux store's machine key file");
#ifndef _WIN32
    reg_closekeyW(key);
    key = nullptr;
    ASSERT_EQ(KvRegUseStore(store.StorePath().c_str()), 0);  // no connection across fork
    constexpr int kProcesses = 6;
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(gate[1]);
            char c;
            (void)!read(gate[0], &c, 1);  // returns when the parent closes the gate
            std::u16string name = u"v";
            name.push_back(static_cast<char16_t>(u'0' + i));
            HKEY k = reg_createkeyW(HKEY_LOCAL_MACHINE, kPath);
            BOOL ok = k != nullptr && reg_setstring_encW(k, name.c_str(), name.c_str());
            _exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    key = reg_openkeyW(HKEY_LOCAL_MACHINE, kPath);
    ASSERT_NE(key, nullptr);
    for (int i = 0; i < kProcesses; ++i) {
        std::u16string name = u"v" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        EXPECT_EQ(Read(key, name.c_str()), name);
    }
#endif
}

// Scans every file of the scratch folder (store, journal or write-ahead log, key file) for the
// plain text in UTF-8 and in UTF-16LE, while the store is open and after it has been closed.
// Windows keeps the registry itself: there the raw bytes of every value of the key are scanned,
// for the plain text and for it written in hexadecimal digits as the stored form's are.
TEST_F(ProtectedStringTest, PlainTextIsNeverInTheStoreFiles) {
    const std::u16string secrets[] = {u"Sup3r-S3cret-Passw0rd!",
                                      u"\u00e4\u00f6\u00fc-geheim-\u20ac"};
    for (const std::u16string& s : secrets)
        ASSERT_TRUE(reg_setstring_encW(key, (u"v" + s.substr(0, 3)).c_str(), s.c_str()));
#ifdef _WIN32
    auto hex = [](const std::string& bytes, const char* digits) {
        std::string text;
        for (unsigned char b : bytes) {
            text.push_back(digits[b >> 4]);
            text.push_back(digits[b & 0xF]);
        }
        return text;
    };
    size_t scanned = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256, type = 0, size = 0;
        LSTATUS status =
            RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        std::string bytes(size, '\0');
        nameLength = 256;
        ASSERT_EQ(RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                reinterpret_cast<BYTE*>(&bytes[0]), &size),
                  ERROR_SUCCESS);
        bytes.resize(size);
        // The value's bytes, and the same read as UTF-16 text and narrowed to its digits.
        std::string narrow;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            narrow.push_back(bytes[i]);
        scanned += bytes.size();
        for (const std::u16string& s : secrets) {
            const std::string utf16 = kvtest::Utf16LeBytes(s);
            const std::string utf8 = kvtest::U8(s);
            EXPECT_EQ(bytes.find(utf8), std::string::npos) << "UTF-8 plain text";
            EXPECT_EQ(bytes.find(utf16), std::string::npos) << "UTF-16 plain text";
            for (const char* digits : {"0123456789ABCDEF", "0123456789abcdef"}) {
                for (const std::string& form : {utf16, utf8})
                    EXPECT_EQ(narrow.find(hex(form, digits)), std::string::npos)
                        << "the plain text in hexadecimal digits";
            }
        }
    }
    EXPECT_GT(scanned, 0u);
    EXPECT_EQ(Read(key, (u"v" + secrets[0].substr(0, 3)).c_str()), secrets[0]);
    EXPECT_EQ(Read(key, (u"v" + secrets[1].substr(0, 3)).c_str()), secrets[1]);
#else
    reg_closekeyW(key);
    key = nullptr;

    auto scan = [&](const char* when) {
        size_t scanned = 0;
        for (const auto& entry : std::filesystem::directory_iterator(store.Dir().Path())) {
            if (!entry.is_regular_file())
                continue;
            std::string bytes = kvtest::ReadFileBytes(entry.path().string());
            scanned += bytes.size();
            for (const std::u16string& s : secrets) {
                const std::string utf16 = kvtest::Utf16LeBytes(s);
                EXPECT_EQ(bytes.find(kvtest::U8(s)), std::string::npos)
                    << when << ": UTF-8 plain text in " << entry.path();
                EXPECT_EQ(bytes.find(utf16), std::string::npos)
                    << when << ": UTF-16 plain text in " << entry.path();
            }
        }
        EXPECT_GT(scanned, 0u) << when;
    };
    scan("open");
    ASSERT_EQ(KvRegUseStore(store.StorePath().c_str()), 0);  // closes the store
    scan("closed");

    key = reg_openkeyW(HKEY_LOCAL_MACHINE, kPath);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(Read(key, (u"v" + secrets[0].substr(0, 3)).c_str()), secrets[0]);
#endif
}

}  // namespace
