// What another process writes reaches this process's open handles and enumerations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "other_process.h"
#include "registry_test_support.h"
#include "support/scratch_store.h"

namespace kvtest {
namespace {

using Names = std::vector<std::u16string>;

// The parent creates this key with one value and one subkey and lists both through its handle. A
// second process then opens the same key by its path and changes it, and the parent's older
// handles must show the result.
constexpr const char16_t* kShared = u"software\\kvtest";

KVTEST_OTHER_PROCESS_BODY(ChangeTheSharedKey) {
    Key key;
    if (Open(HKEY_LOCAL_MACHINE, kShared, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return 1;
    // The changes stop at the first failure; 1 tells the parent that the open failed, 2 that a
    // change did.
    if (SetDword(key.get(), u"from_child", 7) != ERROR_SUCCESS ||
        RegDeleteValueW(key.get(), W(u"before")) != ERROR_SUCCESS ||
        RegDeleteKeyW(key.get(), W(u"gone")) != ERROR_SUCCESS)
        return 2;
    return 0;
}

TEST_F(StoreTest, OtherProcessesChangesReachOpenHandles) {
    Key root;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, kShared, &root), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(root.get(), u"before", 1), ERROR_SUCCESS);
    Key gone;
    ASSERT_EQ(Create(root.get(), u"gone", &gone), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(root.get()), Names{u"before"});  // the handle now holds the names
    EXPECT_EQ(SubkeyNames(root.get()), Names{u"gone"});

    ASSERT_EQ(InOtherProcess("ChangeTheSharedKey"), 0);

    EXPECT_EQ(ValueNames(root.get()), Names{u"from_child"});
    EXPECT_EQ(SubkeyNames(root.get()), Names{});
    // This handle was opened before the other process deleted its key.
    EXPECT_EQ(SetDword(gone.get(), u"v", 1), ERROR_KEY_DELETED);
}

}  // namespace
}  // namespace kvtest
