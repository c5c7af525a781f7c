// Which key handles CRegistry closes, seen by wrapping RegCloseKey: on Linux the test program's
// own definition is found before the registry layer's; on Windows the program's import of it
// points at a recorder while a test runs. Either records the handle and passes the call on.
#ifndef _WIN32
#include <dlfcn.h>
#endif

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/registry.h"
#include "regtree/registry_probe.h"
#include "support/scratch_store.h"

namespace {

// Shared by the recorder and the tests. Being local to the function, the list is built at its
// first use, so a close that happens during program start can be recorded too.
std::vector<HKEY>& ClosedKeys() {
    static std::vector<HKEY> closed;
    return closed;
}

}  // namespace

#ifdef _WIN32
// The slot of the program's import table that every call of RegCloseKey in it goes through.
extern "C" LSTATUS(WINAPI* __imp_RegCloseKey)(HKEY);

namespace {

using Close = LSTATUS(WINAPI*)(HKEY);
// What the import pointed at before the swap; null until a CloseRecorder has been made.
Close g_nextClose = nullptr;

LSTATUS WINAPI RecordingClose(HKEY key) {
    ClosedKeys().push_back(key);
    return g_nextClose(key);
}

// Points the import at RecordingClose while the object lives.
class CloseRecorder {
public:
    CloseRecorder() { g_nextClose = Swap(RecordingClose); }
    ~CloseRecorder() { Swap(g_nextClose); }
    CloseRecorder(const CloseRecorder&) = delete;
    CloseRecorder& operator=(const CloseRecorder&) = delete;

private:
    // The import table may be write-protected, so its page is opened for this one write and then
    // given back its former access. The previous pointer is returned, which lets the constructor
    // keep it and the destructor restore it.
    static Close Swap(Close with) {
        DWORD access = 0;
        EXPECT_TRUE(VirtualProtect(&__imp_RegCloseKey, sizeof(Close), PAGE_READWRITE, &access));
        const Close was = __imp_RegCloseKey;
        __imp_RegCloseKey = with;
        VirtualProtect(&__imp_RegCloseKey, sizeof(Close), access, &access);
        return was;
    }
};

}  // namespace
#else
extern "C" LSTATUS RegCloseKey(HKEY key) {
    using Close = LSTATUS (*)(HKEY);
    // RTLD_NEXT finds the definition that comes after this one in the search order; a plain lookup
    // could return this function and recurse without end.
    static const Close next = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "RegCloseKey"));
    ClosedKeys().push_back(key);
    return next != nullptr ? next(key) : ERROR_INVALID_FUNCTION;
}
#endif

namespace {

using kv::CRegistry;

class RegistryHandleTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        for (const char16_t* path : {u"a", u"a\\b", u"a\\b\\c"})
            regtest::WriteRaw(path, u"marker", regtest::Sz(path));
        // Writing the sample keys may close handles as well, and those must not count in a test.
        ClosedKeys().clear();
    }

    // The order of closing is left open. Duplicates survive sorting, so a handle closed twice
    // still fails the comparison.
    static std::vector<HKEY> Sorted(std::vector<HKEY> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    }

#ifdef _WIN32
    // As a member it is in place before SetUp runs and until the fixture is destroyed.
    CloseRecorder recorder;
#endif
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

    // With no Open between push and pop, the current key is also the saved one, so nothing may be
    // closed.
    ClosedKeys().clear();
    registry.PushKey();
    registry.PopKey();
    EXPECT_TRUE(ClosedKeys().empty());
}

// Checked while registry is still alive, before its destructor adds its own closes to the list.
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
        // The inner block ends the object's life before the comparison. Each Open starts from the
        // current key, so the three handles are a, a\b and a\b\c.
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

// One handle is current and saved twice, yet is closed once; a second close could hit an unrelated
// key that had been given the same handle value.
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

// A new object stands at HKEY_LOCAL_MACHINE, which is not its own to close. That holds when
// popping back to it, when destroyed with it saved, and on Close with nothing opened.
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
