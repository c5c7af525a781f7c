// Cloud registration on import: the members of skyhold are written at once into
// KV_ESNAC\cloud_client, the secrets decoded from their protected form and stored protected, and
// cloud_mgs is set once both a server and an invitation code are known.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "document/import_harness.h"
#include "regtree/protected_value.h"

namespace {

using importtest::Dword;
using importtest::Encrypted;
using importtest::kCloudClient;
using importtest::kEsnac;
using importtest::Section;
using importtest::String;
using importtest::Tag;
using importtest::ValueExists;

constexpr const char16_t* kPassword = u"Korrekt-Pferd-42";

// The element text an export writes for secret under kPassword.
std::string Protected(const std::u16string& secret) {
    std::u16string text;
    EXPECT_TRUE(kv::ProtectElementText(secret, kPassword, text));
    return kvtest::U8(text);
}

class ImportCloud : public importtest::ImportTest {};

TEST_F(ImportCloud, MembersOfSkyholdAreWrittenAtOnce) {
    const std::string skyhold =
        Tag("skyhold", Tag("server", "cloud.example.net") + Tag("invitation_code", "ABC123") +
                           Tag("cloud_token", Protected(u"token-\u00e9-1")) +
                           Tag("registration_password", Protected(u"reg-secret")));
    ASSERT_EQ(Import(Section(skyhold), kPassword).result, 0);
    EXPECT_EQ(String(kCloudClient, u"server"), u"cloud.example.net");
    EXPECT_EQ(String(kCloudClient, u"invitation_code"), u"ABC123");
    EXPECT_EQ(String(kCloudClient, u"client_token"), u"token-\u00e9-1");
    EXPECT_EQ(String(kCloudClient, u"registration_password"), u"reg-secret");
    EXPECT_TRUE(Encrypted(kCloudClient, u"client_token"));
    EXPECT_TRUE(Encrypted(kCloudClient, u"registration_password"));
    EXPECT_FALSE(Encrypted(kCloudClient, u"server"));
    EXPECT_EQ(Dword(kEsnac, u"cloud_mgs"), 1u);
}

TEST_F(ImportCloud, ASecretThatDoesNotDecodeIsStoredAsItStands) {
    const std::string token = Protected(u"token");
    // Without the password the protected text cannot be read; it is kept as it was, protected.
    ASSERT_EQ(Import(Section(Tag("skyhold", Tag("cloud_token", token)))).result, 0);
    EXPECT_EQ(String(kCloudClient, u"client_token"), kvtest::U16(token));
    EXPECT_TRUE(Encrypted(kCloudClient, u"client_token"));
    // A plain text is taken as the secret itself.
    ASSERT_EQ(Import(Section(Tag("skyhold", Tag("cloud_token", "plain-token")))).result, 0);
    EXPECT_EQ(String(kCloudClient, u"client_token"), u"plain-token");
    EXPECT_TRUE(Encrypted(kCloudClient, u"client_token"));
}

TEST_F(ImportCloud, CloudMgsNeedsBothServerAndInvitationCode) {
    struct Case {
        const char* label;
        bool storedServer;      // already in cloud_client before the import
        bool storedInvitation;  // likewise
        std::string members;
        bool flag;
    };
    const Case kCases[] = {
        {"server only", false, false, Tag("server", "s"), false},
        {"invitation only", false, false, Tag("invitation_code", "i"), false},
        {"both in the file", false, false, Tag("server", "s") + Tag("invitation_code", "i"), true},
        {"server in the file, invitation stored", false, true, Tag("server", "s"), true},
        {"both stored, empty group", true, true, "", true},
        {"nothing", false, false, "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        if (c.storedServer)
            importtest::SetString(kCloudClient, u"server", u"stored-server");
        if (c.storedInvitation)
            importtest::SetString(kCloudClient, u"invitation_code", u"stored-code");
        const std::string group =
            c.members.empty() ? "<skyhold></skyhold>" : Tag("skyhold", c.members);
        ASSERT_EQ(Import(Section(group)).result, 0);
        if (c.flag)
            EXPECT_EQ(Dword(kEsnac, u"cloud_mgs"), 1u);
        else
            EXPECT_FALSE(ValueExists(kEsnac, u"cloud_mgs"));
    }
}

TEST_F(ImportCloud, CloudMgsIsNeverClearedByAnImport) {
    importtest::SetDword(kEsnac, u"cloud_mgs", 1);
    ASSERT_EQ(Import(Section(Tag("skyhold", Tag("server", "s")))).result, 0);
    EXPECT_EQ(Dword(kEsnac, u"cloud_mgs"), 1u);
}

}  // namespace
