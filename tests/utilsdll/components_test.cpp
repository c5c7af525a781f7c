// Component state, the DEM switch, the client identifier and gateway registration, read from
// the registry the way the client's installer leaves it.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_store.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

// Writes registry values as an installer would and checks what the component, switch, identifier
// and gateway queries make of them. SetValue and SetText create the key, store one number or one
// text and close the key again, so a test can build its state in single calls before it asks.
// Their ASSERT checks end only the helper itself; the calling test is marked as failed but runs
// on. Other tests go the opposite way, calling a setter and then reading the raw value back.
class ComponentsTest : public kvtest::StoreTest {
protected:
    void SetValue(const std::u16string& path, const char16_t* name, DWORD value) {
        HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str());
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(reg_setDWORDW(key, name, value));
        reg_closekeyW(key);
    }
    void SetText(const std::u16string& path, const char16_t* name, const char16_t* text) {
        HKEY key = reg_createkeyW(HKEY_LOCAL_MACHINE, path.c_str());
        ASSERT_NE(key, nullptr);
        ASSERT_TRUE(reg_setstringW(key, name, text));
        reg_closekeyW(key);
    }
};

// Ends with a backslash so that a component's key name can be appended directly.
const std::u16string kComponents = u"software\\Quillmar\\Tallowin\\components\\";

TEST_F(ComponentsTest, InstalledAndEnabledFollowTheirValues) {
    struct Case {
        DWORD id;
        const char16_t* key;  // null: no key at all
        int installed;        // -1: value missing
        int enabled;
        BOOL want_installed;
        DWORD want_enabled;
    } cases[] = {
        {10, u"10", 1, 1, TRUE, 1},
        {29, u"29", 7, 0, TRUE, 0},     // any non-zero counts as installed
        {3, u"3", 0, 1, FALSE, 1},      // the two values are independent
        {4, u"4", 1, 2, TRUE, 0},       // only 1 means on
        {12, u"12", -1, -1, FALSE, 0},  // key without values
        {25, nullptr, -1, -1, FALSE, 0},
        {1, u"01", 1, 1, FALSE, 0},  // the id is plain decimal
    };
    // Everything is written before anything is queried, so each id is looked up among the keys of
    // the others. That matters for id 1, which must not pick up the key named 01.
    for (const Case& c : cases) {
        if (c.key == nullptr)
            continue;
        if (c.installed >= 0)
            SetValue(kComponents + c.key, u"installed", static_cast<DWORD>(c.installed));
        if (c.enabled >= 0)
            SetValue(kComponents + c.key, u"enabled", static_cast<DWORD>(c.enabled));
        // Creating and closing the key leaves it present but without values, which must read the
        // same as no key.
        if (c.installed < 0 && c.enabled < 0)
            reg_closekeyW(reg_createkeyW(HKEY_LOCAL_MACHINE, (kComponents + c.key).c_str()));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Installed is compared as true or false, while enabled must be exactly 0 or 1: a stored 2
        // gives 0.
        EXPECT_EQ(IsComponentInstalled(c.id) != 0, c.want_installed != 0);
        EXPECT_EQ(IsComponentEnabled(c.id), c.want_enabled);
    }
}

// The value's type counts, not just its content: the text 1 is not taken for the number 1.
TEST_F(ComponentsTest, ComponentStoredAsTextIsNotInstalled) {
    SetText(kComponents + u"2", u"installed", u"1");
    EXPECT_FALSE(IsComponentInstalled(2));
}

TEST_F(ComponentsTest, DemSwitchLastsInTheRegistry) {
    EXPECT_EQ(cfg_get_lookwell_enabled(), 0u);
    ASSERT_TRUE(cfg_set_lookwell_enabled(1));
    EXPECT_EQ(cfg_get_lookwell_enabled(), 1u);
    HKEY key = reg_openkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\KV_DEM");
    ASSERT_NE(key, nullptr);
    DWORD stored = 0;
    EXPECT_TRUE(reg_getDWORDW(key, u"enabled", &stored));
    EXPECT_EQ(stored, 1u);
    // The raw value shows that any non-zero argument is reduced to 1 when it is written, not
    // merely when the getter reads it.
    ASSERT_TRUE(cfg_set_lookwell_enabled(5));
    EXPECT_TRUE(reg_getDWORDW(key, u"enabled", &stored));
    EXPECT_EQ(stored, 1u);
    ASSERT_TRUE(cfg_set_lookwell_enabled(0));
    EXPECT_EQ(cfg_get_lookwell_enabled(), 0u);
    reg_closekeyW(key);
}

TEST_F(ComponentsTest, ClientGuidComesFromTheRegistryElseTheMachine) {
    kvtest::ScopedEnv id("KVCONFIG_MACHINE_ID", "machine-0123");
    WCHAR* text = nullptr;
    ASSERT_TRUE(cfg_get_tallowin_guid(&text));
    EXPECT_EQ(std::u16string(text), u"machine-0123");
    reg_free(text);

    // The variable is still set here, so this also shows that the registry value takes precedence
    // over it.
    SetText(u"software\\Quillmar\\Tallowin", u"guid", u"{11111111-2222-3333-4444-555555555555}");
    // Cleared so that the second result cannot be the pointer freed above. The caller releases
    // each returned text with reg_free.
    text = nullptr;
    ASSERT_TRUE(cfg_get_tallowin_guid(&text));
    EXPECT_EQ(std::u16string(text), u"{11111111-2222-3333-4444-555555555555}");
    reg_free(text);
    EXPECT_FALSE(cfg_get_tallowin_guid(nullptr));
}

TEST_F(ComponentsTest, RegisteredToAGatewayWhenPlrSnExists) {
    EXPECT_FALSE(cfg_is_registered_to_plr());
    // The key alone is not enough; another value in it leaves the answer at false until plr_sn
    // exists.
    SetText(u"software\\Quillmar\\Tallowin\\KV_ESNAC", u"other", u"x");
    EXPECT_FALSE(cfg_is_registered_to_plr());
    SetText(u"software\\Quillmar\\Tallowin\\KV_ESNAC", u"plr_sn", u"FGT60E0000000001");
    EXPECT_TRUE(cfg_is_registered_to_plr());
}

TEST_F(ComponentsTest, ModerationAfterImportChangesNothing) {
    SetValue(kComponents + u"1", u"installed", 1);
    SetValue(kComponents + u"4", u"enabled", 1);
    // Taken after the setup writes, so a difference at the end can only come from the calls in
    // between.
    std::string before = kvtest::ReadFileBytes(store.StorePath());
    cfg_moderate_av_wf_configuration(0);
    EXPECT_TRUE(IsComponentInstalled(1));
    EXPECT_EQ(IsComponentEnabled(4), 1u);
    EXPECT_EQ(kvtest::ReadFileBytes(store.StorePath()), before);
}

}  // namespace
