// A store that another process holds for longer than the busy wait: every exported call refuses
// to run (its transaction cannot open) instead of writing outside a transaction, and an export
// leaves the caller's file as it was instead of writing a section from registry reads that did
// not happen.
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"
#include "kvconfigd.h"
#include "platform/win32.h"
#include "schema/components.h"
#include "session/call_session.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace {

// Holds an exclusive lock on the store file in a child process until it is told to let go.
class StoreHolder {
public:
    explicit StoreHolder(const std::string& store) {
        int ready[2];
        int release[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release), 0);
        m_child = fork();
        if (m_child == 0) {
            close(ready[0]);
            close(release[1]);
            sqlite3* db = nullptr;
            char byte = 0;
            if (sqlite3_open(store.c_str(), &db) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(1);
            if (write(ready[1], "r", 1) != 1)
                _exit(1);
            if (read(release[0], &byte, 1) < 0)
                _exit(1);
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char byte = 0;
        m_holding = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~StoreHolder() {
        close(m_release);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
    bool Holding() const { return m_holding; }

private:
    pid_t m_child = -1;
    int m_release = -1;
    bool m_holding = false;
};

TEST(BusyStore, CallsRefuseToRunWhenTheirTransactionCannotOpen) {
    kvtest::ScratchStore store;
    ASSERT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    const std::string file = store.Dir().File("config.xml");
    kvtest::WriteFileBytes(file,
                           "<tallowin_configuration><endpoint_control>"
                           "<group_tag>busy</group_tag></endpoint_control>"
                           "</tallowin_configuration>");
    const std::u16string path = kvtest::U16(file);
    {
        StoreHolder holder(store.StorePath());
        ASSERT_TRUE(holder.Holding());
        EXPECT_EQ(ImportFromXml(path.c_str(), nullptr, nullptr, nullptr), 2);
        // The gateway-list document needs no registry, so it is still written.
        const std::u16string list = kvtest::U16(store.Dir().File("plr.xml"));
        EXPECT_EQ(ExportPLRList(list.c_str(), u"a;b"), 0);
        EXPECT_NE(kvtest::ReadFileBytes(store.Dir().File("plr.xml")).find("a;b"),
                  std::string::npos);
        // AdvancedOp assigns the installer-export flag even when it cannot run.
        kv::Session().installerExport = 0;
        const std::u16string out = kvtest::U16(store.Dir().File("out.xml"));
        EXPECT_EQ(AdvancedOp(out.c_str(), u"export-install", u"0", nullptr), 0);
        EXPECT_EQ(kv::Session().installerExport, 1u);
    }
    kv::Session().installerExport = 0;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_ESNAC", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Once the store is free again the same import runs.
    EXPECT_EQ(ImportFromXml(path.c_str(), nullptr, nullptr, nullptr), 0);
}

// An export that cannot open its transaction writes nothing into the caller's file: no empty or
// partial section. ExportToXml fails and names the cause in the log; "export-install" does not
// pass the export's result on. Once the store is free, the same export writes the whole section.
TEST(BusyStore, AnExportThatCannotHoldTheRegistryLeavesTheCallersFileAsItWas) {
    kvtest::ScratchStore store;
    ASSERT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    importtest::InstallComponent(kv::kEndpointControlComponent);
    importtest::SetString(importtest::kEsnac, u"vpn_expiration_time", u"busy-marker");
    const std::string file = store.Dir().File("caller.xml");
    const std::string caller = "<tallowin_configuration>\n  <system/>\n</tallowin_configuration>";
    const std::u16string path = kvtest::U16(file);
    struct Case {
        const char* label;
        int32_t (*run)(const std::u16string& path);
        int32_t busyResult;
        bool logsCause;
    } const cases[] = {
        {"ExportToXml",
         [](const std::u16string& p) { return ExportToXml(p.c_str(), nullptr, nullptr); }, -1,
         true},
        {"AdvancedOp export-install",
         [](const std::u16string& p) {
             return AdvancedOp(p.c_str(), u"export-install", u"0", nullptr);
         },
         0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kvtest::WriteFileBytes(file, caller);
        std::remove(store.LogPath().c_str());
        {
            StoreHolder holder(store.StorePath());
            ASSERT_TRUE(holder.Holding());
            EXPECT_EQ(c.run(path), c.busyResult);
        }
        EXPECT_EQ(kvtest::ReadFileBytes(file), caller);
        const std::string log = kvtest::ReadFileBytes(store.LogPath());
        EXPECT_EQ(log.find("open the registry transaction: the registry store is held") !=
                      std::string::npos,
                  c.logsCause)
            << log;

        EXPECT_EQ(c.run(path), 0);
        EXPECT_NE(kvtest::ReadFileBytes(file).find(
                      "<vpn_expiration_time>busy-marker</vpn_expiration_time>"),
                  std::string::npos);
    }
    kv::Session().installerExport = 0;
}

}  // namespace
