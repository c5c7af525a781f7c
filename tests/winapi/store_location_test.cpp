// Where the store lives when the caller names no file, how it is created, and what a caller
// sees when it cannot be opened.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "support/scratch_store.h"
#include "winapi/store.h"

namespace kvtest {
namespace {

// Sets (or, with nullopt, unsets) an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::optional<std::string>& value) : m_name(name) {
        const char* old = getenv(name);
        if (old != nullptr)
            m_old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~EnvVar() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Runs the rest of a test as an unprivileged user when the tests run as root (as in CI), so
// that the default location of other users is what is seen; the folder is opened to that user.
class AsOtherUserThanRoot {
public:
    explicit AsOtherUserThanRoot(const std::string& folder) {
        if (geteuid() != 0)
            return;
        chmod(folder.c_str(), 0777);
        m_switched = seteuid(65534) == 0;  // nobody
    }
    ~AsOtherUserThanRoot() {
        if (m_switched && seteuid(0) != 0)
            std::abort();
    }
    AsOtherUserThanRoot(const AsOtherUserThanRoot&) = delete;
    AsOtherUserThanRoot& operator=(const AsOtherUserThanRoot&) = delete;

private:
    bool m_switched = false;
};

struct LocationCase {
    const char* name;
    std::optional<std::string> registry;   // KVCONFIG_REGISTRY, below the scratch folder
    std::optional<std::string> stateHome;  // XDG_STATE_HOME, below the scratch folder
    bool relativeStateHome;
    const char* expected;  // below the scratch folder
};

const LocationCase kLocations[] = {
    {"NamedByVariable", "named/reg.db", "state", false, "named/reg.db"},
    {"EmptyVariableIsUnset", "", "state", false, "state/kvconfig/registry.db"},
    {"StateHome", std::nullopt, "state", false, "state/kvconfig/registry.db"},
    {"HomeWithoutStateHome", std::nullopt, std::nullopt, false,
     "home/.local/state/kvconfig/registry.db"},
    {"RelativeStateHomeIsIgnored", std::nullopt, "state", true,
     "home/.local/state/kvconfig/registry.db"},
};

class StoreLocation : public ::testing::TestWithParam<LocationCase> {
protected:
    ~StoreLocation() override { KvRegUseStore(nullptr); }
    std::string In(const std::string& rel) const { return dir.File(rel); }
    ScratchDir dir;
};

TEST_P(StoreLocation, DefaultFileIsMadeOnFirstUse) {
    const LocationCase& c = GetParam();
    std::optional<std::string> registry = c.registry;
    if (registry && !registry->empty())
        registry = In(*registry);
    std::optional<std::string> stateHome = c.stateHome;
    if (stateHome)
        stateHome = c.relativeStateHome ? *stateHome : In(*stateHome);
    EnvVar registryVar("KVCONFIG_REGISTRY", registry);
    EnvVar stateVar("XDG_STATE_HOME", stateHome);
    EnvVar homeVar("HOME", In("home"));
    AsOtherUserThanRoot user(dir.File(""));
    ASSERT_NE(geteuid(), 0u);

    ASSERT_EQ(KvRegUseStore(nullptr), ERROR_SUCCESS);
    const std::string expected = In(c.expected);
    EXPECT_EQ(std::string(KvRegStorePath()), expected);
    ASSERT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    EXPECT_EQ(ModeOf(expected), 0600u);
    std::string folder = expected.substr(0, expected.rfind('/'));
    EXPECT_EQ(ModeOf(folder), 0700u);

    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, u"Software\\kvtest", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), u"here", 1), ERROR_SUCCESS);
    key.Reset();
    // Named explicitly, the same file holds what was written.
    ASSERT_EQ(KvRegUseStore(expected.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\kvtest", KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key.get()), std::vector<std::u16string>{u"here"});
}

INSTANTIATE_TEST_SUITE_P(Store, StoreLocation, ::testing::ValuesIn(kLocations),
                         [](const ::testing::TestParamInfo<LocationCase>& info) {
                             return std::string(info.param.name);
                         });

// Root's default is the machine's store, whatever its environment says of a home; the variable
// still names another file. Nothing is opened: the machine's store is left alone.
TEST(StoreLocationForRoot, MachineStoreUnlessTheVariableNamesOne) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ScratchDir dir;
    EnvVar stateVar("XDG_STATE_HOME", dir.File("state"));
    EnvVar homeVar("HOME", dir.File("home"));
    const struct {
        std::optional<std::string> registry;
        std::string expected;
    } cases[] = {
        {std::nullopt, "/var/lib/kvconfig/registry.db"},
        {"", "/var/lib/kvconfig/registry.db"},
        {dir.File("named.db"), dir.File("named.db")},
    };
    for (const auto& c : cases) {
        EnvVar registryVar("KVCONFIG_REGISTRY", c.registry);
        ASSERT_EQ(KvRegUseStore(nullptr), ERROR_SUCCESS);
        EXPECT_EQ(std::string(KvRegStorePath()), c.expected) << c.registry.value_or("(unset)");
    }
    KvRegUseStore(nullptr);
}

TEST(StoreOpen, NamedFileWinsOverTheVariable) {
    ScratchDir dir;
    EnvVar registryVar("KVCONFIG_REGISTRY", dir.File("from_variable.db"));
    ASSERT_EQ(KvRegUseStore(dir.File("named.db").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(std::string(KvRegStorePath()), dir.File("named.db"));
    EXPECT_EQ(KvRegOpenStore(), ERROR_SUCCESS);
    KvRegUseStore(nullptr);
}

// A store that cannot be used makes every call fail with an error, and a good one can be
// selected afterwards.
TEST(StoreOpen, UnusableStoreIsReported) {
    ScratchDir dir;
    WriteFileBytes(dir.File("plain_file"), "not a folder");
    WriteFileBytes(dir.File("garbage.db"), std::string(4096, '\x5A'));
    struct Unusable {
        std::string path;
        LSTATUS expected;
    };
    const Unusable unusable[] = {
        {dir.File("plain_file/registry.db"), ERROR_CANTOPEN},
        {dir.File("garbage.db"), ERROR_BADDB},
    };
    for (const Unusable& u : unusable) {
        ASSERT_EQ(KvRegUseStore(u.path.c_str()), ERROR_SUCCESS);
        EXPECT_EQ(KvRegOpenStore(), u.expected) << u.path;
        Key key;
        EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"software", &key), u.expected);
        EXPECT_EQ(KvRegBeginTransaction(), u.expected);
    }
    EXPECT_EQ(ReadFileBytes(dir.File("garbage.db")), std::string(4096, '\x5A'));

    ASSERT_EQ(KvRegUseStore(dir.File("good.db").c_str()), ERROR_SUCCESS);
    Key key;
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, u"software", &key), ERROR_SUCCESS);
    KvRegUseStore(nullptr);
}

}  // namespace
}  // namespace kvtest
