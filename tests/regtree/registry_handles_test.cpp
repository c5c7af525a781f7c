// Which key handles CRegistry closes, seen by wrapping RegCloseKey: the test program's own
// definition is found before the registry layer's, records the handle and passes the call on.
#ifndef _WIN32

#include <dlfcn.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/registry.h"
#include "regtree/registry_probe.h"
#include "support/scratch_store.h"

namespace {

std::vector<HKEY>& ClosedKeys() {
    static std::vector<HKEY> closed;
    return closed;
}

}  // namespace

extern "C" LSTATUS RegCloseKey(HKEY key) {
    using Close = LSTATUS (*)(HKEY);
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "RegCloseKey"));
    ClosedKeys().push_back(key);
    return next != nullptr ? next(key) : ERROR_INVALID_FUNCTION;
}

namespace {

using kv::CRegistry;

class RegistryHandleTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        for (const char16_t* path : {u"a", u"a\\b", u"a\\b\\c"})
            regtest::WriteRaw(path, u"marker", regtest::Sz(path));
        ClosedKeys().clear();
    }

    static std::vector<HKEY> Sorted(std::vector<HKEY> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_F(RegistryHandleTest, PopKeyClosesOnlyTheKeyReachedSinceThePush) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    registry.PushKey();
    ASSERT_TRUE(registry.Open(u"b"));
    HKEY inner = registry.GetKey();
    ClosedKeys().clear();
    registry.PopKey();
    EXPECT_EQ(ClosedKeys(), std::vector<HKEY>{inner});

    ClosedKeys().clear();
    registry.PushKey();
    registry.PopKey();
    EXPECT_TRUE(ClosedKeys().empty());
}

TEST_F(RegistryHandleTest, OpenAndCreateDoNotCloseTheKeyTheyReplace) {
    CRegistry registry(true, false);
    ASSERT_TRUE(registry.Open(u"a"));
    ASSERT_TRUE(registry.Open(u"b"));
    ASSERT_TRUE(registry.Create(u"new"));
    EXPECT_TRUE(ClosedKeys().empty());
}

TEST_F(RegistryHandleTest, DestructionClosesTheCurrentAndEverySavedKeyOnce) {
    std::vector<HKEY> held;
    {
        CRegistry registry(true, false);
        ASSERT_TRUE(registry.Open(u"a"));
        held.push_back(registry.GetKey());
        registry.PushKey();
        ASSERT_TRUE(registry.Open(u"b"));
        held.push_back(registry.GetKey());
        registry.PushKey();
        ASSERT_TRUE(registry.Open(u"c"));
        held.push_back(registry.GetKey());
        ClosedKeys().clear();
    }
    EXPECT_EQ(Sorted(ClosedKeys()), Sorted(held));
}

TEST_F(RegistryHandleTest, AKeySavedSeveralTimesIsClosedOnce) {
    HKEY current = nullptr;
    {
        CRegistry registry(true, false);
        ASSERT_TRUE(registry.Open(u"a"));
        current = registry.GetKey();
        registry.PushKey();
        registry.PushKey();
        ClosedKeys().clear();
    }
    EXPECT_EQ(ClosedKeys(), std::vector<HKEY>{current});
}

TEST_F(RegistryHandleTest, ThePredefinedRootIsNeverClosed) {
    {
        CRegistry registry(true, false);
        registry.PushKey();
        ASSERT_TRUE(registry.Open(u"a"));
        HKEY opened = registry.GetKey();
        registry.PopKey();
        EXPECT_EQ(ClosedKeys(), std::vector<HKEY>{opened});
        EXPECT_EQ(registry.GetKey(), HKEY_LOCAL_MACHINE);
        ClosedKeys().clear();
        registry.PushKey();
    }
    {
        CRegistry registry(false, false);
        registry.Close();
    }
    EXPECT_TRUE(ClosedKeys().empty());
}

}  // namespace

#endif  // _WIN32
