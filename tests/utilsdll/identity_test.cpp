// The machine identifier and the logged-on user, from the environment or the system.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

// Sets environment variables for the length of a scope and checks the names and identifiers that
// come back as UTF-16. GenerateUID2W takes a capacity that excludes the terminator, so it may
// write capacity + 1 units; GetLoggedUsername takes no capacity and is held to 260 units in total.
// The fallback tests clear the variable and depend on the machine they run on, so they compare
// with its own data or ask only for some name.
TEST(Identity, MachineIdFromTheEnvironmentIsTrimmedAndCut) {
    struct Case {
        const char* env;
        DWORD capacity;
        std::u16string want;
    } cases[] = {
        {"3f2a9c1e0b7d4e5fa1c2d3e4f5061728", 63, u"3f2a9c1e0b7d4e5fa1c2d3e4f5061728"},
        {"  abc\n", 63, u"abc"},
        {"0123456789", 4, u"0123"},
        {"\xC3\xA9t\xC3\xA9", 63, u"\u00e9t\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        kvtest::ScopedEnv id("KVCONFIG_MACHINE_ID", c.env);
        // Room for the characters, the terminator and one guard unit. With a capacity of 4, five
        // units may be written and the sixth must stay as it is.
        std::vector<WCHAR> buffer(c.capacity + 2, u'#');
        ASSERT_TRUE(GenerateUID2W(buffer.data(), c.capacity));
        EXPECT_EQ(std::u16string(buffer.data()), c.want);
        EXPECT_EQ(buffer[c.capacity + 1], u'#');  // nothing past capacity + 1
    }
}

TEST(Identity, MachineIdFallsBackToTheSystemFile) {
    KVTEST_LINUX_ONLY("the identifier comes from /etc/machine-id; Windows has the machine GUID");
    kvtest::ScopedEnv id("KVCONFIG_MACHINE_ID", nullptr);
    WCHAR buffer[64] = {};
    BOOL ok = GenerateUID2W(buffer, 63);
    std::string file = kvtest::ReadFileBytes("/etc/machine-id");
    // The file usually ends in a line break, which the function must have trimmed too.
    while (!file.empty() && (file.back() == '\n' || file.back() == ' '))
        file.pop_back();
    // A machine may have no usable identifier; then the call must fail and leave an empty text.
    if (file.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(buffer[0], 0);
    } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(kvtest::U8(buffer), file.substr(0, 63));
    }
}

TEST(Identity, LoggedUserFromTheEnvironment) {
    {
        kvtest::ScopedEnv user("KVCONFIG_LOGGED_USER", "j\xC3\xB6rg");
        WCHAR buffer[260];
        EXPECT_TRUE(GetLoggedUsername(buffer, 1, nullptr));
        EXPECT_EQ(std::u16string(buffer), u"j\u00f6rg");
    }
    {
        kvtest::ScopedEnv nobody("KVCONFIG_LOGGED_USER", "");
        // Filled beforehand, so that a name left over from the caller would be noticed after the
        // failure.
        WCHAR buffer[260] = {u'x', u'y', 0};
        EXPECT_FALSE(GetLoggedUsername(buffer, 1, nullptr));
        EXPECT_EQ(buffer[0], 0);
    }
    {
        std::string long_name(400, 'n');
        kvtest::ScopedEnv user("KVCONFIG_LOGGED_USER", long_name.c_str());
        // 400 characters are cut to 259 plus the terminator, which fills 260 units; the last one
        // is a guard.
        std::vector<WCHAR> buffer(261, u'#');
        EXPECT_TRUE(GetLoggedUsername(buffer.data(), 1, nullptr));
        EXPECT_EQ(std::u16string(buffer.data()), std::u16string(259, u'n'));
        EXPECT_EQ(buffer[260], u'#');
    }
}

TEST(Identity, LoggedUserFallsBackToTheLoginUser) {
    kvtest::ScopedEnv unset("KVCONFIG_LOGGED_USER", nullptr);
    WCHAR buffer[260] = {};
    EXPECT_TRUE(GetLoggedUsername(buffer, 1, nullptr));
    EXPECT_NE(buffer[0], 0);
}

}  // namespace
