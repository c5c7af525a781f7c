// The list-shaped tags of the endpoint_control section: plr_list, the on-net subnet and MAC
// lists, and the palisars / management_servers groups, fed element by element in walk order.
#include <algorithm>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "endpoint_control/list_import.h"
#include "endpoint_control/lists_registry_view.h"
#include "regtree/protected_value.h"
#include "session/call_session.h"
#include "support/scratch_store.h"

namespace {

using liststest::kEsnac;
using liststest::WalkFragment;

// Feeds small XML fragments to the list handlers and checks the values they store. WalkFragment
// visits children before their parent, so member elements first fill the accumulators in
// ListState, and the enclosing group element, visited last, writes the finished list and empties
// them. That state and the session's flags, password and serial counter outlive a single walk, so
// the fixture resets them before and after each test. The tests named ListImportNoKey do without
// the fixture because it creates the endpoint-control key, whose absence is what they examine.
class ListImportTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        liststest::ResetImportState();
        liststest::Key created(kEsnac, true);
    }
    void TearDown() override { liststest::ResetImportState(); }

    // Produces protected text with the library's own function, so a handler can read it back only
    // with the same password in the session. A failed call is recorded as a test failure, but the
    // caller still gets whatever out holds.
    static std::u16string Protect(const std::u16string& text, const std::u16string& password) {
        std::u16string out;
        EXPECT_TRUE(kv::ProtectElementText(text, password, out));
        return out;
    }
};

std::u16string Numbered(const char16_t* prefix, int i) {
    return prefix + kvtest::U16(std::to_string(i));
}

// ---- plr_list ----

TEST_F(ListImportTest, PlrListReplacesGatewayEntriesUnlessRegisteredToAGateway) {
    // The store is shared by both rounds, so each seeds its three old entries again and sets or
    // removes plr_sn explicitly.
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "with plr_sn" : "without plr_sn");
        liststest::SetString(kEsnac, u"RPLR0", u"old0");
        liststest::SetString(kEsnac, u"RPLR1", u"old1");
        liststest::SetString(kEsnac, u"RPLR2", u"old2");
        liststest::Key key(kEsnac);
        if (registered)
            reg_setstringW(key.get(), u"plr_sn", u"FGT0001");
        else
            reg_removevalueW(key.get(), u"plr_sn");

        // The empty piece between the two separators takes no number: g2 lands in RPLR1, not
        // RPLR2, and the third old entry is then removed as left over.
        WalkFragment("<plr_list><![CDATA[g1:443;;g2]]></plr_list>", kv::ImportPlrList);

        // With a plr_sn value present the handler leaves the stored entries as they were, neither
        // merging nor shortening them.
        if (registered) {
            EXPECT_EQ(liststest::String(kEsnac, u"RPLR0"), u"old0");
            EXPECT_EQ(liststest::String(kEsnac, u"RPLR2"), u"old2");
        } else {
            EXPECT_EQ(liststest::String(kEsnac, u"RPLR0"), u"g1:443");
            EXPECT_EQ(liststest::String(kEsnac, u"RPLR1"), u"g2");
            EXPECT_FALSE(liststest::String(kEsnac, u"RPLR2"));
        }
    }
}

TEST_F(ListImportTest, PlrListProtectedTextIsDecodedWithTheSessionPassword) {
    // The password has to be in the session before the walk, since the handler takes only a name
    // and a text and finds the password there.
    kv::Session().FillPassword(u"pass word");
    std::string fragment =
        "<plr_list>" + kvtest::U8(Protect(u"a:1;b:2", u"pass word")) + "</plr_list>";
    WalkFragment(fragment, kv::ImportPlrList);
    EXPECT_EQ(liststest::String(kEsnac, u"RPLR0"), u"a:1");
    EXPECT_EQ(liststest::String(kEsnac, u"RPLR1"), u"b:2");
    EXPECT_TRUE(liststest::Encrypted(kEsnac, u"RPLR0"));
}

// ImportPlrList gives up when the key is missing, unlike ImportServerEntries, which creates it.
TEST(ListImportNoKey, PlrListWithoutTheEndpointControlKeyCreatesNothing) {
    kvtest::ScratchStore store;
    liststest::ResetImportState();
    WalkFragment("<plr_list>a;b</plr_list>", kv::ImportPlrList);
    EXPECT_FALSE(liststest::KeyExists(kEsnac));
}

// ---- onnet_addresses, onnet_mac_addresses ----

TEST_F(ListImportTest, OnnetAddressesReplaceTheSubnetRun) {
    // Each case starts from SUBNET0 to SUBNET4 filled with old text, so expected also fixes how
    // many old entries must vanish: with two new addresses, 2, 3 and 4 have to be gone. A member
    // may itself hold several addresses separated by semicolons, which are stored as separate
    // values.
    const struct {
        const char* label;
        const char* fragment;
        std::vector<std::u16string> expected;
    } cases[] = {
        {"empty member skipped",
         "<onnet_addresses><address>10.0.0.0/8</address><address/>"
         "<address>192.168.0.0/16</address></onnet_addresses>",
         {u"10.0.0.0/8", u"192.168.0.0/16"}},
        {"empty group", "<onnet_addresses/>", {}},
        {"other members ignored",
         "<onnet_addresses><note>x</note><address>172.16.0.0/12</address></onnet_addresses>",
         {u"172.16.0.0/12"}},
        {"a member holding several",
         "<onnet_addresses><address>1.0.0.0/8;2.0.0.0/8</address>"
         "</onnet_addresses>",
         {u"1.0.0.0/8", u"2.0.0.0/8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (int i = 0; i < 5; ++i)
            liststest::SetString(kEsnac, Numbered(u"SUBNET", i), u"old");
        WalkFragment(c.fragment, kv::ImportOnnetAddresses);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(liststest::String(kEsnac, Numbered(u"SUBNET", int(i))), c.expected[i]);
            // Subnets are stored as plain text, in contrast to the RPLR entries, which are
            // encrypted.
            EXPECT_FALSE(liststest::Encrypted(kEsnac, Numbered(u"SUBNET", int(i))));
        }
        for (size_t i = c.expected.size(); i < 5; ++i)
            EXPECT_FALSE(liststest::String(kEsnac, Numbered(u"SUBNET", int(i)))) << i;
        // Addresses left in the accumulator would turn up in the next group that is imported.
        EXPECT_TRUE(kv::ListState().subnets.empty());
    }
}

TEST_F(ListImportTest, OnnetMacAddressesBecomeOneLowerCaseValue) {
    // Unlike the subnets, all MAC addresses share one value, joined with semicolons. An empty
    // group overwrites the old text with an empty string and does not remove the value. In the
    // last case the bytes C3 84 are UTF-8 for U+00C4, which must keep its case while the X after
    // it becomes x.
    const struct {
        const char* label;
        const char* fragment;
        std::u16string expected;
    } cases[] = {
        {"two members",
         "<onnet_mac_addresses><address>AA-BB-CC-00-11-22</address>"
         "<address>aa-bb-cc-00-11-33</address></onnet_mac_addresses>",
         u"aa-bb-cc-00-11-22;aa-bb-cc-00-11-33"},
        {"empty group stores empty", "<onnet_mac_addresses/>", u""},
        {"only ASCII letters lowered",
         "<onnet_mac_addresses><address>\xC3\x84X-01</address></onnet_mac_addresses>",
         u"\u00C4x-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        liststest::SetString(kEsnac, u"onnet_mac_addresses", u"old");
        WalkFragment(c.fragment, kv::ImportOnnetMacAddresses);
        EXPECT_EQ(liststest::String(kEsnac, u"onnet_mac_addresses"), c.expected);
        EXPECT_TRUE(kv::ListState().macs.empty());
    }
}

// Clearing must not depend on the write succeeding. If the handlers returned early on a missing
// key, these addresses would stay in process-wide state and leak into a later import.
TEST(ListImportNoKey, OnnetGroupsWithoutTheKeyStillClearTheirAccumulators) {
    kvtest::ScratchStore store;
    liststest::ResetImportState();
    WalkFragment("<onnet_addresses><address>10.0.0.0/8</address></onnet_addresses>",
                 kv::ImportOnnetAddresses);
    WalkFragment("<onnet_mac_addresses><address>AA</address></onnet_mac_addresses>",
                 kv::ImportOnnetMacAddresses);
    EXPECT_FALSE(liststest::KeyExists(kEsnac));
    EXPECT_TRUE(kv::ListState().subnets.empty());
    EXPECT_TRUE(kv::ListState().macs.empty());
}

// ---- palisars, management_servers ----

std::string Palisar(const std::string& members) {
    return "<palisar>" + members + "</palisar>";
}

TEST_F(ListImportTest, ServerEntriesBuildOneListEntryPerAddress) {
    // A generated serial belongs to the entry, not to the address: a and b of one palisar share
    // plr_sn0, and c in the next gets plr_sn1. A repeated addresses element replaces the earlier
    // one, so x gives way to y, but one that begins with a colon is passed over. Empty pieces such
    // as those in ;;z; add nothing.
    const struct {
        const char* label;
        std::string entries;
        std::u16string expected;
    } cases[] = {
        {"default port and domain",
         Palisar("<serial_number>S1</serial_number><name>G1</name>"
                 "<addresses>10.1.1.1;10.1.1.2:443</addresses>"),
         u"S1:G1:_:10.1.1.1:8013:default;S1:G1:_:10.1.1.2:443:default"},
        {"defaults for name and serial", Palisar("<addresses>h</addresses>"),
         u"plr_sn0:plr_name:_:h:8013:default"},
        {"one generated serial per entry",
         Palisar("<addresses>a;b</addresses>") + Palisar("<addresses>c</addresses>"),
         u"plr_sn0:plr_name:_:a:8013:default;plr_sn0:plr_name:_:b:8013:default;"
         u"plr_sn1:plr_name:_:c:8013:default"},
        {"addresses starting with a colon ignored, later replaces earlier",
         Palisar("<serial_number>S</serial_number><addresses>x</addresses>"
                 "<addresses>:9</addresses><addresses>y</addresses>"),
         u"S:plr_name:_:y:8013:default"},
        {"entry without addresses adds nothing",
         Palisar("<serial_number>S0</serial_number>") +
             Palisar("<serial_number>S1</serial_number><addresses>;;z;</addresses>"),
         u"S1:plr_name:_:z:8013:default"},
        {"members reset between entries",
         Palisar("<serial_number>A</serial_number><name>N</name><registration_password>p"
                 "</registration_password><addresses>1</addresses>") +
             Palisar("<addresses>2</addresses>"),
         u"A:N:p:1:8013:default;plr_sn0:plr_name:_:2:8013:default"},
        {"unknown members ignored", Palisar("<colour>red</colour><addresses>q</addresses>"),
         u"plr_sn0:plr_name:_:q:8013:default"},
        {"no entries", "", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The counter lives in the session and is not reset by an import; without this line the
        // expected plr_sn0 would hold only until the first case that generates a serial.
        kv::Session().gatewayEntryCounter = 0;
        WalkFragment("<palisars>" + c.entries + "</palisars>", kv::ImportServerEntries);
        // A group without entries still writes its list, as an empty encrypted value.
        EXPECT_EQ(liststest::String(kEsnac, u"plr_list"), c.expected);
        EXPECT_TRUE(liststest::Encrypted(kEsnac, u"plr_list"));
        EXPECT_TRUE(kv::ListState().serverList.empty());
        EXPECT_TRUE(kv::ListState().entryAddresses.empty());
    }
}

// Both groups draw on the same counter: starting at 7, the palisar takes plr_sn7, the server takes
// plr_sn8, and 9 is left for the next entry. The current domain is likewise read by each import
// and not consumed.
TEST_F(ListImportTest, GeneratedSerialsAndTheDomainCarryOverBetweenImports) {
    kv::Session().gatewayEntryCounter = 7;
    kv::CurrentVdom() = u"corp";
    WalkFragment("<palisars>" + Palisar("<addresses>a</addresses>") + "</palisars>",
                 kv::ImportServerEntries);
    EXPECT_EQ(liststest::String(kEsnac, u"plr_list"), u"plr_sn7:plr_name:_:a:8013:corp");
    WalkFragment(
        "<management_servers><server><addresses>m</addresses></server>"
        "</management_servers>",
        kv::ImportServerEntries);
    EXPECT_EQ(liststest::String(kEsnac, u"mgs_list"), u"plr_sn8:plr_name:_:m:8013:corp");
    EXPECT_EQ(kv::Session().gatewayEntryCounter, 9u);
}

// The stored list holds the decoded password in its third field, so the value as a whole must be
// encrypted. The accumulator for the password has to be empty again once the group is done, or the
// plain text would linger in memory and could reach the next entry.
TEST_F(ListImportTest, RegistrationPasswordIsDecodedAndOnlyStoredProtected) {
    kv::Session().FillPassword(u"pw");
    std::string secret = kvtest::U8(Protect(u"Reg!Pass", u"pw"));
    WalkFragment(
        "<management_servers><server><serial_number>M1</serial_number><name>EMS"
        "</name><registration_password>" +
            secret +
            "</registration_password><addresses>ems.example</addresses></server>"
            "</management_servers>",
        kv::ImportServerEntries);
    EXPECT_EQ(liststest::String(kEsnac, u"mgs_list"), u"M1:EMS:Reg!Pass:ems.example:8013:default");
    EXPECT_TRUE(liststest::Encrypted(kEsnac, u"mgs_list"));
    EXPECT_TRUE(kv::ListState().entryPassword.empty());
}

TEST_F(ListImportTest, GroupsWriteTheirOwnListAndOnlyTheGatewayListClearsRdplr) {
    for (const char* group : {"palisars", "management_servers"}) {
        SCOPED_TRACE(group);
        bool isMgs = std::string(group) == "management_servers";
        // Seeded in each round because the palisars round removes RDPLR0; the management_servers
        // round must find it present to show that it is left alone.
        liststest::SetString(kEsnac, u"RDPLR0", u"r");
        liststest::SetString(kEsnac, u"plr_list", u"old plr");
        liststest::SetString(kEsnac, u"mgs_list", u"old mgs");
        std::string entry = isMgs ? "<server><serial_number>E</serial_number><addresses>e"
                                    "</addresses></server>"
                                  : Palisar(
                                        "<serial_number>E</serial_number><addresses>e"
                                        "</addresses>");
        WalkFragment(std::string("<") + group + ">" + entry + "</" + group + ">",
                     kv::ImportServerEntries);
        EXPECT_EQ(liststest::String(kEsnac, isMgs ? u"mgs_list" : u"plr_list"),
                  u"E:plr_name:_:e:8013:default");
        // Writing one list must not touch the other, whose old text is still expected here.
        EXPECT_EQ(liststest::String(kEsnac, isMgs ? u"plr_list" : u"mgs_list"),
                  isMgs ? u"old plr" : u"old mgs");
        EXPECT_EQ(liststest::String(kEsnac, u"RDPLR0").has_value(), isMgs);
    }
}

// The list is skipped only when gatewayImport is set without gatewayIpImport. The plrip_crc value
// follows a different rule: it is removed only when both flags are zero, so a gateway-IP import
// writes the list and still keeps the value.
TEST_F(ListImportTest, ModeFlagsDecideWhetherTheListIsWrittenAndPlripCrcRemoved) {
    const struct {
        const char* label;
        uint8_t gatewayImport;
        uint8_t gatewayIpImport;
        bool listWritten;
        bool crcKept;
    } cases[] = {
        {"plain import", 0, 0, true, false},
        {"gateway import", 1, 0, false, true},
        {"gateway-IP import", 1, 1, true, true},
        {"IP flag alone", 0, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        kv::Session().gatewayImport = c.gatewayImport;
        kv::Session().gatewayIpImport = c.gatewayIpImport;
        // Old values are put back for every row, as an earlier row may have replaced the list or
        // removed plrip_crc.
        liststest::SetString(kEsnac, u"plr_list", u"old");
        liststest::SetDword(kEsnac, u"plrip_crc", 1234);
        WalkFragment("<palisars>" +
                         Palisar("<serial_number>S</serial_number>"
                                 "<addresses>g</addresses>") +
                         "</palisars>",
                     kv::ImportServerEntries);
        EXPECT_EQ(liststest::String(kEsnac, u"plr_list"),
                  c.listWritten ? u"S:plr_name:_:g:8013:default" : u"old");
        EXPECT_EQ(liststest::Dword(kEsnac, u"plrip_crc").has_value(), c.crcKept);
        // Nothing of a skipped group is carried into the next one.
        EXPECT_TRUE(kv::ListState().serverList.empty());
    }
}

// The group handler opens the key for creation, so a server list is stored even in an empty store.
TEST(ListImportNoKey, ServerGroupCreatesTheEndpointControlKey) {
    kvtest::ScratchStore store;
    liststest::ResetImportState();
    WalkFragment("<palisars>" +
                     Palisar("<serial_number>S</serial_number><addresses>g"
                             "</addresses>") +
                     "</palisars>",
                 kv::ImportServerEntries);
    EXPECT_EQ(liststest::String(kEsnac, u"plr_list"), u"S:plr_name:_:g:8013:default");
    // A plain TEST has no TearDown, so the state is reset here for whatever test runs next in the
    // process.
    liststest::ResetImportState();
}

TEST_F(ListImportTest, ALargeGroupIsBuiltInLinearTime) {
    // 150000 addresses in one entry take about a second; rebuilding the list text per address
    // copies about 10^11 characters and takes minutes.
    const int count = 150000;
    std::string addresses;
    for (int i = 0; i < count; ++i)
        addresses += "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
                     std::to_string(i % 256) + ";";
    auto start = std::chrono::steady_clock::now();
    WalkFragment(
        "<palisars>" +
            Palisar("<serial_number>S</serial_number><addresses>" + addresses + "</addresses>") +
            "</palisars>",
        kv::ImportServerEntries);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The limit is far above the expected second, so a slow machine passes, yet far below the
    // minutes that quadratic copying would need.
    EXPECT_LT(elapsed, std::chrono::seconds(20));
    std::optional<std::u16string> list = liststest::String(kEsnac, u"plr_list");
    ASSERT_TRUE(list);
    // Semicolons stand only between entries, hence one fewer than the addresses, although the
    // input ends with a separator.
    EXPECT_EQ(std::count(list->begin(), list->end(), u';'), count - 1);
    // The expected first entry is exactly 34 characters long; the length must change with the text
    // if the format does.
    EXPECT_EQ(list->substr(0, 34), u"S:plr_name:_:10.0.0.0:8013:default");
}

}  // namespace
