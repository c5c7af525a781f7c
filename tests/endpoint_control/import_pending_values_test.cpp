// Applying gathered registry writes: every record of a list lands under the module key (in its
// subkey, decoded, protected when asked), in order, and the list is left empty.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"
#include "endpoint_control/pending_values.h"
#include "regtree/protected_value.h"

namespace {

using importtest::Dword;
using importtest::Encrypted;
using importtest::kEsnac;
using importtest::String;
using importtest::ValueExists;

kv::PendingValue Text(const std::u16string& name, const std::u16string& text,
                      const std::u16string& subkey = u"", uint32_t protect = 0) {
    kv::PendingValue record;
    record.name = name;
    record.subkey = subkey;
    record.type = REG_SZ;
    record.text = text;
    record.protect = protect;
    return record;
}

kv::PendingValue Number(const std::u16string& name, uint32_t number,
                        const std::u16string& subkey = u"") {
    kv::PendingValue record;
    record.name = name;
    record.subkey = subkey;
    record.type = REG_DWORD;
    record.number = number;
    return record;
}

class PendingValues : public importtest::ImportTest {};

TEST_F(PendingValues, RecordsLandInOrderUnderTheModuleKeyAndTheListEmpties) {
    importtest::SetString(kEsnac, u"stale", u"old");
    kv::PendingList list;
    list.push_back(Text(u"name", u"first"));
    list.push_back(Number(u"count", 4));
    list.push_back(Text(u"name", u"second"));
    list.push_back(Text(u"stale", u""));
    list.push_back(Number(u"deep", 9, u"Sig\\Reg\\level"));
    list.push_back(Text(u"after_subkey", u"at the module key"));
    kv::PendingValue other = Number(u"binary", 1);
    other.type = REG_BINARY;
    list.push_back(other);

    kv::ApplyPendingValues(u"KV_ESNAC", list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(String(kEsnac, u"name"), u"second");
    EXPECT_EQ(Dword(kEsnac, u"count"), 4u);
    EXPECT_FALSE(ValueExists(kEsnac, u"stale"));
    EXPECT_EQ(Dword(std::u16string(kEsnac) + u"\\Sig\\Reg\\level", u"deep"), 9u);
    EXPECT_EQ(String(kEsnac, u"after_subkey"), u"at the module key");
    EXPECT_FALSE(ValueExists(kEsnac, u"binary"));
}

TEST_F(PendingValues, ProtectedTextsAreDecodedAndStoredProtectedWhenAsked) {
    std::u16string encoded;
    ASSERT_TRUE(kv::ProtectElementText(u"plain secret", u"pw", encoded));
    kv::PendingList list;
    list.push_back(Text(u"decoded", encoded));
    list.push_back(Text(u"kept_protected", u"another secret", u"", 1));
    kv::Session().FillPassword(u"pw");
    kv::ApplyPendingValues(u"KV_ESNAC", list);
    kv::Session().WipePassword();
    EXPECT_EQ(String(kEsnac, u"decoded"), u"plain secret");
    EXPECT_FALSE(Encrypted(kEsnac, u"decoded"));
    EXPECT_EQ(String(kEsnac, u"kept_protected"), u"another secret");
    EXPECT_TRUE(Encrypted(kEsnac, u"kept_protected"));
}

TEST_F(PendingValues, AnEmptyListStillMakesTheModuleKey) {
    kv::PendingList list;
    kv::ApplyPendingValues(u"KV_TEST", list);
    EXPECT_TRUE(importtest::KeyExists(u"software\\Quillmar\\Tallowin\\KV_TEST"));
    EXPECT_EQ(importtest::ValueCount(u"software\\Quillmar\\Tallowin\\KV_TEST"), 0u);
}

TEST_F(PendingValues, GatewayAndInstallerApplicationsAppendTheNineTabValues) {
    struct Case {
        const char* label;
        uint8_t gateway;
        uint8_t gatewayIp;
        uint8_t installer;
        bool written;
    };
    const Case kCases[] = {
        {"plain", 0, 0, 0, false},
        {"gateway", 1, 0, 0, true},
        {"installer", 0, 0, 1, true},
        {"gateway address", 1, 1, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        importtest::ResetSession();
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        kv::CallSession& session = kv::Session();
        session.gatewayImport = c.gateway;
        session.gatewayIpImport = c.gatewayIp;
        session.installerImport = c.installer;
        // Only the web filter is installed (and the module itself, by the fixture).
        importtest::InstallComponent(4);
        kv::PendingList list;
        list.push_back(Number(u"wf_tab_hidden", 1));
        kv::ApplyPendingValues(u"KV_ESNAC", list);
        if (c.written) {
            // The tab values come after the list's own records and so win.
            EXPECT_EQ(Dword(kEsnac, u"wf_tab_hidden"), 0u);
            EXPECT_EQ(Dword(kEsnac, u"compliance_tab_hidden"), 0u);
            EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 1u);
            EXPECT_EQ(Dword(kEsnac, u"edr_tab_hidden"), 1u);
            EXPECT_EQ(importtest::ValueCount(kEsnac), 9u);
        } else {
            EXPECT_EQ(Dword(kEsnac, u"wf_tab_hidden"), 1u);
            EXPECT_EQ(importtest::ValueCount(kEsnac), 1u);
        }
    }
}

// A later list of the same call whose records stay below the module key leaves the tab values
// as the last list wrote them; one that writes into the module key itself is followed by them.
TEST_F(PendingValues, TabValuesFollowEveryListThatWritesIntoTheModuleKey) {
    kv::Session().installerImport = 1;
    importtest::InstallComponent(4);
    const struct {
        const char* label;
        kv::PendingValue record;
    } kLists[] = {
        {"a rule below the key", Number(u"1", 1, u"Sig\\File")},
        {"a rule again", Number(u"2", 1, u"Sig\\File")},
        {"a setting in the key", Number(u"wf_tab_hidden", 1)},
        {"a text in the key", Text(u"WF_TAB_HIDDEN", u"1")},
    };
    for (const auto& entry : kLists) {
        SCOPED_TRACE(entry.label);
        kv::PendingList list{entry.record};
        kv::ApplyPendingValues(u"KV_ESNAC", list);
        EXPECT_EQ(Dword(kEsnac, u"wf_tab_hidden"), 0u);
        EXPECT_EQ(Dword(kEsnac, u"av_tab_hidden"), 1u);
    }
}

// The keys the lists of a call write to are held from one list to the next. Each record still
// reaches the key it names now: with records of several keys taking turns, after a held key or
// the module key itself was deleted by someone else, and in the next call.
TEST_F(PendingValues, EachRecordReachesTheKeyThatIsThereNow) {
    const std::u16string file = std::u16string(kEsnac) + u"\\Sig\\File";
    const std::u16string reg = std::u16string(kEsnac) + u"\\Sig\\Reg";
    auto remove = [](const std::u16string& path) {
        return [path] { reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, path.c_str()); };
    };
    const struct {
        const char* label;
        std::function<void()> before;
        kv::PendingValue record;
        std::u16string key;
        size_t values;  // that the key holds afterwards
    } kSteps[] = {
        {"a file rule", [] {}, Text(u"1", u"a", u"Sig\\File"), file, 1},
        {"a registry rule", [] {}, Text(u"1", u"b", u"Sig\\Reg"), reg, 1},
        {"a file rule again", [] {}, Text(u"2", u"c", u"Sig\\File"), file, 2},
        {"the file rules key deleted", remove(file), Text(u"3", u"d", u"Sig\\File"), file, 1},
        {"the module key deleted", remove(kEsnac), Text(u"e", u"module"), kEsnac, 1},
        {"a registry rule after it", [] {}, Text(u"2", u"f", u"Sig\\Reg"), reg, 1},
        {"the next call, the key deleted between",
         [&] {
             kv::Session().ForgetCallFacts();
             EXPECT_EQ(kv::Session().pendingValueKeys.Find(reg), nullptr);
             remove(reg)();
         },
         Text(u"3", u"g", u"Sig\\Reg"), reg, 1},
    };
    for (const auto& step : kSteps) {
        SCOPED_TRACE(step.label);
        step.before();
        kv::PendingList list{step.record};
        kv::ApplyPendingValues(u"KV_ESNAC", list);
        EXPECT_EQ(String(step.key, step.record.name), step.record.text);
        EXPECT_EQ(importtest::ValueCount(step.key), step.values);
    }
    // More keys than are held, taking turns: the least recently used goes, the module key
    // (used by every record) stays, and a key that went is opened again.
    const std::u16string module = kEsnac;
    auto process = [&module](size_t i) {
        return module + u"\\Sig\\Process\\" + kvtest::U16(std::to_string(i));
    };
    kv::HeldKeys& held = kv::Session().pendingValueKeys;
    for (const std::u16string round : {u"first", u"second"}) {
        for (size_t i = 0; i <= kv::HeldKeys::kMostHeld; ++i) {
            kv::PendingList list{Text(u"round", round, process(i).substr(module.size() + 1))};
            kv::ApplyPendingValues(u"KV_ESNAC", list);
            EXPECT_EQ(String(process(i), u"round"), round);
            EXPECT_NE(held.Find(module), nullptr);
        }
    }
    EXPECT_NE(held.Find(process(kv::HeldKeys::kMostHeld)), nullptr);
    EXPECT_EQ(held.Find(process(0)), nullptr);
}

TEST_F(PendingValues, OptionalValuesStayOnlyWhenARecordNamesThemExactly) {
    importtest::SetDword(kEsnac, u"confirm_migration", 1);
    importtest::SetDword(kEsnac, u"enable_dns_cache", 1);
    kv::PendingList list;
    list.push_back(Number(u"Enable_DNS_Cache", 1));  // another letter case names another value
    list.push_back(Number(u"confirm_migration", 0));
    kv::ClearAbsentOptionalValues(list);
    EXPECT_TRUE(ValueExists(kEsnac, u"confirm_migration"));
    EXPECT_FALSE(ValueExists(kEsnac, u"enable_dns_cache"));
    EXPECT_EQ(list.size(), 2u);
    // Without the module key nothing happens.
    reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
    kv::ClearAbsentOptionalValues(kv::PendingList());
    EXPECT_FALSE(importtest::KeyExists(kEsnac));
}

}  // namespace
