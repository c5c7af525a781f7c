/*
 * Writes values under the cloud_client key with WriteCloudClientValue and reads them back through
 * two views: ReadString gives the text and whether it was stored protected, ReadRaw gives the type
 * and the bytes as stored. The value's name alone decides the form, and the fixture supplies the
 * scratch store.
 */
#include <gtest/gtest.h>

#include "regtree/registry.h"
#include "regtree/registry_probe.h"
#include "support/scratch_store.h"

namespace {

constexpr const char16_t* kCloudClient = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client";

class CloudClientTest : public kvtest::StoreTest {};

TEST_F(CloudClientTest, OnlyTheTwoSecretNamesAreStoredProtected) {
    struct Case {
        const char16_t* name;
        bool protectedForm;
    };
    // Only the exact lower-case spelling at full length selects protection. Registry names ignore
    // case, so Client_Token can land on the value client_token left; each row is therefore checked
    // before the next write.
    const Case cases[] = {
        {u"client_token", true},   {u"registration_password", true},
        {u"Client_Token", false},  {u"REGISTRATION_PASSWORD", false},
        {u"client_token_", false}, {u"server_address", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::U8(c.name));
        // The name is part of the text, so a value left by another row cannot pass.
        const std::u16string text = kvtest::U16("v\xC3\xA4lue of ") + c.name;
        kv::WriteCloudClientValue(c.name, text);
        std::optional<regtest::StringRead> stored = regtest::ReadString(kCloudClient, c.name);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text, text);
        EXPECT_EQ(stored->encrypted, c.protectedForm);
        std::optional<regtest::RawValue> raw = regtest::ReadRaw(kCloudClient, c.name);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, REG_SZ);
        const bool plainBytesStored =
            raw->bytes.find(regtest::WideBytes(text)) != std::string::npos;
        EXPECT_EQ(plainBytesStored, !c.protectedForm);
    }
}

TEST_F(CloudClientTest, ReplacesAnEarlierValue) {
    kv::WriteCloudClientValue(u"client_token", u"first");
    kv::WriteCloudClientValue(u"client_token", u"second");
    std::optional<regtest::StringRead> stored = regtest::ReadString(kCloudClient, u"client_token");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->text, u"second");
}

}  // namespace
