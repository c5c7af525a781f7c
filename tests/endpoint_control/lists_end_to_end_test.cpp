// The lists and the compliance rules of a whole configuration file, imported through
// ImportFromXml.
#include <string>

#include <gtest/gtest.h>

#include "endpoint_control/lists_registry_view.h"
#include "kvconfigd.h"
#include "support/scratch_store.h"

namespace {

using liststest::Below;
using liststest::kEsnac;
using Values = std::map<std::u16string, std::u16string>;

// Imports a whole configuration file through ImportFromXml and reads back what it left in the
// endpoint-control key. SetUp resets the process-wide import state, creates the key and seeds it
// with old values, so that each check can tell a replaced list from one merely written over. The
// second test imports the same file twice without a reset in between, which shows what the process
// carries from one call to the next: rules pile up, while lists are rewritten.
class ListsEndToEndTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        liststest::ResetImportState();
        liststest::Key created(kEsnac, true);
        for (int i = 0; i < 4; ++i)
            liststest::SetString(kEsnac, u"SUBNET" + kvtest::U16(std::to_string(i)), u"old");
        // Only a value directly after the new run is removed. The file writes RPLR0 and RPLR1, so
        // the old RPLR2 goes, while RPLR5 lies behind the gap at 3 and 4 and stays.
        liststest::SetString(kEsnac, u"RPLR5", u"left alone: not right after the new run");
        liststest::SetString(kEsnac, u"RPLR2", u"old");
        // Number 7 is outside what the file writes (1 and 2), so it disappears only if the first
        // import clears the old rules.
        liststest::SetString(Below(u"Sig\\File"), u"7", u"C:\\old*F7");
    }
    void TearDown() override { liststest::ResetImportState(); }

    static int32_t Import(const std::string& fixture) {
        std::u16string path = kvtest::U16(std::string(KV_TEST_FIXTURES) + "/lists/" + fixture);
        return ImportFromXml(path.c_str(), nullptr, u"pw", nullptr);
    }
};

TEST_F(ListsEndToEndTest, AFileWritesEveryListAndRule) {
    ASSERT_EQ(Import("lists_and_rules.xml"), 0);

    EXPECT_EQ(liststest::String(kEsnac, u"RPLR0"), u"gw1.example:443");
    EXPECT_EQ(liststest::String(kEsnac, u"RPLR1"), u"gw2.example");
    EXPECT_FALSE(liststest::String(kEsnac, u"RPLR2"));
    EXPECT_TRUE(liststest::String(kEsnac, u"RPLR5"));

    EXPECT_EQ(liststest::String(kEsnac, u"SUBNET0"), u"10.0.0.0/8");
    EXPECT_EQ(liststest::String(kEsnac, u"SUBNET1"), u"192.168.0.0/16");
    EXPECT_FALSE(liststest::String(kEsnac, u"SUBNET2"));
    EXPECT_FALSE(liststest::String(kEsnac, u"SUBNET3"));
    EXPECT_EQ(liststest::String(kEsnac, u"onnet_mac_addresses"),
              u"aa-bb-cc-00-11-22;aa-bb-cc-00-11-33");

    // Two addresses of one entry give two list entries with the same serial. The entry without a
    // serial gets the generated plr_sn0, and an address without a port gets 8013.
    EXPECT_EQ(liststest::String(kEsnac, u"plr_list"),
              u"S1:G1:_:10.1.1.1:8013:branch;S1:G1:_:10.1.1.2:443:branch;"
              u"plr_sn0:G2:plain-pass:gw3.example:8013:branch");
    EXPECT_EQ(liststest::String(kEsnac, u"mgs_list"), u"M1:EMS:_:ems.example:8013:branch");
    EXPECT_TRUE(liststest::Encrypted(kEsnac, u"plr_list"));
    EXPECT_TRUE(liststest::Encrypted(kEsnac, u"mgs_list"));
    EXPECT_EQ(liststest::String(kEsnac, u"vdom"), u"branch");

    EXPECT_EQ(liststest::Values(Below(u"Sig\\Process\\0")), (Values{{u"1", u"notepad.exe*D1"},
                                                                    {u"2", u"wordpad.exe*D2"},
                                                                    {u"id", u"P1"},
                                                                    {u"name", u"Editor"},
                                                                    {u"rule", u"absent"}}));
    EXPECT_EQ(liststest::Values(Below(u"Sig\\File")),
              (Values{{u"1", u"C:\\a.txt*F1"}, {u"2", u"C:\\b.txt*F2"}}));
    // The escapes in the literal come to six backslashes between A and R1.
    EXPECT_EQ(liststest::Values(Below(u"Sig\\Reg")),
              (Values{{u"1", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\\\\\\\\\\\R1"}}));
}

TEST_F(ListsEndToEndTest, ASecondImportInTheSameProcessAddsRulesAndNumbersSerialsOn) {
    ASSERT_EQ(Import("lists_and_rules.xml"), 0);
    ASSERT_EQ(Import("lists_and_rules.xml"), 0);

    EXPECT_EQ(liststest::Subkeys(Below(u"Sig\\Process")),
              (std::vector<std::u16string>{u"0", u"1"}));
    // The first import cleared the old numbers, but the second continues at 3 although the rules
    // are identical: duplicates are not merged.
    EXPECT_EQ(liststest::Values(Below(u"Sig\\File")), (Values{{u"1", u"C:\\a.txt*F1"},
                                                              {u"2", u"C:\\b.txt*F2"},
                                                              {u"3", u"C:\\a.txt*F1"},
                                                              {u"4", u"C:\\b.txt*F2"}}));
    EXPECT_EQ(liststest::Values(Below(u"Sig\\Reg")).size(), 2u);
    // The list is replaced, not added to; only its generated serial moves on.
    EXPECT_EQ(liststest::String(kEsnac, u"plr_list"),
              u"S1:G1:_:10.1.1.1:8013:branch;S1:G1:_:10.1.1.2:443:branch;"
              u"plr_sn1:G2:plain-pass:gw3.example:8013:branch");
}

}  // namespace
