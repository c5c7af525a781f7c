// The storage of the gateway entries, the server lists and the cloud flag in the
// endpoint-control key.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/lists_registry_view.h"
#include "endpoint_control/server_lists.h"
#include "support/scratch_store.h"

namespace {

using liststest::Below;
using liststest::kEsnac;

// Calls the storage functions for gateway entries, server lists and cloud values directly on a
// scratch store, without any XML. Gateway entries are a numbered run of values that ends at the
// first missing index, and both writing and clearing rely on that, so several tests place a value
// beyond a gap. Lists are checked twice, once through the registry helpers and once through the
// library's own read functions, so that a matching error in writing and reading would still show.
// The cloud functions are checked with the key missing, with it empty and with values present.
std::u16string Indexed(const char16_t* prefix, int i) {
    return prefix + kvtest::U16(std::to_string(i));
}

// The entries prefix0, prefix1, ... that hold a value, up to the first missing one.
std::vector<std::u16string> IndexedRun(const char16_t* prefix) {
    std::vector<std::u16string> run;
    for (int i = 0;; ++i) {
        std::optional<std::u16string> text = liststest::String(kEsnac, Indexed(prefix, i));
        if (!text)
            return run;
        run.push_back(*text);
    }
}

class ServerListsTest : public kvtest::StoreTest {
protected:
    void SetUp() override { liststest::Key created(kEsnac, true); }
};

struct GatewayCase {
    const char* label;
    // The number of old entries matters relative to the new list: five old and three new must
    // leave nothing at indexes 3 and 4, while one old and three new only has to grow.
    int storedBefore;  // RPLR0 .. RPLR<n-1> hold old entries
    std::u16string text;
    std::vector<std::u16string> expected;
};

TEST_F(ServerListsTest, WriteGatewayListReplacesTheNumberedEntries) {
    const GatewayCase cases[] = {
        {"three over five", 5, u"a;b;c", {u"a", u"b", u"c"}},
        {"empty pieces dropped", 0, u";a;;b;", {u"a", u"b"}},
        {"empty text removes all", 3, u"", {}},
        {"only separators", 2, u";;;", {}},
        {"longer than before", 1, u"x;y;z:8013", {u"x", u"y", u"z:8013"}},
    };
    for (const GatewayCase& c : cases) {
        SCOPED_TRACE(c.label);
        {
            liststest::Key key(kEsnac);
            // Clears indexes 0 to 7 left by the previous case, so that storedBefore alone decides
            // what is there. The check after the write covers the same eight indexes, so a case
            // with more entries needs both bounds raised.
            for (int i = 0; i < 8; ++i)
                reg_removevalueW(key.get(), Indexed(u"RPLR", i).c_str());
            for (int i = 0; i < c.storedBefore; ++i)
                reg_setstringW(key.get(), Indexed(u"RPLR", i).c_str(), u"old");
            kv::WriteGatewayList(key.get(), c.text);
        }
        EXPECT_EQ(IndexedRun(u"RPLR"), c.expected);
        // Looks past the end of the run as well, because IndexedRun stops at the first gap and
        // would miss an old entry behind it.
        for (size_t i = c.expected.size(); i < 8; ++i)
            EXPECT_FALSE(liststest::String(kEsnac, Indexed(u"RPLR", int(i)))) << "RPLR" << i;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_TRUE(liststest::Encrypted(kEsnac, Indexed(u"RPLR", int(i)))) << "RPLR" << i;

        liststest::Key key(kEsnac);
        std::vector<kv::SecureWString> read = kv::ReadGatewayList(key.get());
        std::vector<std::u16string> plain;
        for (const kv::SecureWString& entry : read)
            plain.push_back(entry.str());
        EXPECT_EQ(plain, c.expected);
    }
}

// Removal walks up from index 0 and stops at the missing RPLR2. RPLR0 and RPLR1 are cleared and
// RPLR0 is written anew, but RPLR3 is never reached.
TEST_F(ServerListsTest, WriteGatewayListStopsRemovingAtTheFirstGap) {
    liststest::SetString(kEsnac, u"RPLR0", u"old0");
    liststest::SetString(kEsnac, u"RPLR1", u"old1");
    liststest::SetString(kEsnac, u"RPLR3", u"beyond the gap");
    {
        liststest::Key key(kEsnac);
        kv::WriteGatewayList(key.get(), u"new");
    }
    EXPECT_EQ(liststest::String(kEsnac, u"RPLR0"), u"new");
    EXPECT_FALSE(liststest::String(kEsnac, u"RPLR1"));
    EXPECT_EQ(liststest::String(kEsnac, u"RPLR3"), u"beyond the gap");
}

// The RDPLR run is cleared by the same rule as the gateway entries: storing plr_list removes 0 and
// 1 and stops at the missing 2, so RDPLR3 survives in both rounds. Storing mgs_list removes none
// of them.
TEST_F(ServerListsTest, SetServerListStoresProtectedAndClearsRdplrOnlyForTheGatewayList) {
    const std::u16string list = u"S1:G1:secret:10.1.1.1:8013:default;S2:G2:_:h:443:corp";
    for (bool isMgs : {false, true}) {
        SCOPED_TRACE(isMgs ? "mgs_list" : "plr_list");
        liststest::SetString(kEsnac, u"RDPLR0", u"kept elsewhere");
        liststest::SetString(kEsnac, u"RDPLR1", u"kept elsewhere");
        liststest::SetString(kEsnac, u"RDPLR3", u"beyond the gap");
        const char16_t* stored = isMgs ? u"mgs_list" : u"plr_list";
        const char16_t* other = isMgs ? u"plr_list" : u"mgs_list";
        // Set in each round, since the round before has written a real list under the other name.
        liststest::SetString(kEsnac, other, u"other list");
        {
            liststest::Key key(kEsnac);
            kv::SetServerList(key.get(), list, isMgs);
        }
        EXPECT_EQ(liststest::String(kEsnac, stored), list);
        EXPECT_TRUE(liststest::Encrypted(kEsnac, stored));
        EXPECT_EQ(liststest::String(kEsnac, other), u"other list");
        EXPECT_EQ(liststest::String(kEsnac, u"RDPLR0").has_value(), isMgs);
        EXPECT_EQ(liststest::String(kEsnac, u"RDPLR1").has_value(), isMgs);
        EXPECT_TRUE(liststest::String(kEsnac, u"RDPLR3"));

        liststest::Key key(kEsnac);
        std::optional<kv::SecureWString> read = kv::ReadServerList(key.get(), isMgs);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->str(), list);
    }
}

TEST_F(ServerListsTest, AnEmptyServerListIsStoredEmpty) {
    liststest::SetString(kEsnac, u"plr_list", u"old");
    {
        liststest::Key key(kEsnac);
        kv::SetServerList(key.get(), u"", false);
    }
    // The helper returns an optional, so this tells an empty stored value from a removed one,
    // which would compare unequal.
    EXPECT_EQ(liststest::String(kEsnac, u"plr_list"), u"");
}

TEST_F(ServerListsTest, CloudServerAndInvitationCodeComeFromCloudClient) {
    EXPECT_FALSE(kv::ReadCloudServer());
    EXPECT_FALSE(kv::ReadCloudInvitationCode());
    // Reading must not create the subkey as a side effect.
    EXPECT_FALSE(liststest::KeyExists(Below(u"cloud_client")));

    liststest::Key cloud(Below(u"cloud_client"), true);
    // An existing but empty subkey gives the same answer as a missing one: no value, not an empty
    // string.
    EXPECT_FALSE(kv::ReadCloudServer());
    EXPECT_FALSE(kv::ReadCloudInvitationCode());

    liststest::SetString(Below(u"cloud_client"), u"server", u"cloud.example:443");
    EXPECT_EQ(kv::ReadCloudServer(), u"cloud.example:443");
    EXPECT_FALSE(kv::ReadCloudInvitationCode());

    liststest::SetString(Below(u"cloud_client"), u"invitation_code", u"INV-1");
    EXPECT_EQ(kv::ReadCloudInvitationCode(), u"INV-1");

    // Written encrypted through the utility library, so the read that follows also shows that
    // ReadCloudClientValue decrypts.
    ASSERT_TRUE(reg_setstring_encW(cloud.get(), u"client_token", u"tok"));
    std::optional<kv::SecureWString> token = kv::ReadCloudClientValue(u"client_token");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->str(), u"tok");
    EXPECT_FALSE(kv::ReadCloudClientValue(u"registration_password"));
}

// The input is reduced to 0 or 1 before it is stored: 5 and 0xFFFFFFFF both end up as 1.
TEST_F(ServerListsTest, SetCloudMgsFlagStoresOneForAnyNonZero) {
    const struct {
        uint32_t on;
        uint32_t stored;
    } cases[] = {{5, 1}, {1, 1}, {0, 0}, {0xFFFFFFFFu, 1}};
    for (const auto& c : cases) {
        kv::SetCloudMgsFlag(c.on);
        EXPECT_EQ(liststest::Dword(kEsnac, u"cloud_mgs"), c.stored) << c.on;
    }
}

// Runs without the fixture, whose SetUp would create the key. The flag is then dropped silently,
// and reading the cloud server gives no value.
TEST(ServerListsNoKey, SetCloudMgsFlagDoesNotCreateTheKey) {
    kvtest::ScratchStore store;
    kv::SetCloudMgsFlag(1);
    EXPECT_FALSE(liststest::KeyExists(kEsnac));
    EXPECT_FALSE(kv::ReadCloudServer());
}

}  // namespace
