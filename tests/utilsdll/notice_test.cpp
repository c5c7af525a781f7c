// The change notice: the exact message a listener receives, and a quiet failure without one.
#include <gtest/gtest.h>

#include <string>

#include "support/notice_channel.h"
#include "support/scratch_store.h"
#include "support/skips.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

// Posts notices to a listener in the scratch folder and compares the received bytes one by one. On
// Linux the pipe name is mapped to a socket named after its last part, which is why the same
// identifier appears twice here. The listener has to be bound before the post, since a post
// without one fails.
constexpr const char16_t* kPipe = u"\\\\.\\pipe\\TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";
constexpr const char* kSocketName = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";

using Listener = kvtest::NoticeChannel;

class NoticeTest : public kvtest::StoreTest {};

TEST_F(NoticeTest, ListenerReceivesTheExact24Bytes) {
    Listener listener(store.Dir().Path(), kSocketName);
    ASSERT_TRUE(listener.Bound());
    ASSERT_TRUE(MsgPipe_PostMessage(kPipe, 32977, 8, 1, 0, 0));
    // A missing message becomes an empty string and fails the size check instead of throwing.
    std::string first = listener.Receive(0).value_or(std::string());
    ASSERT_EQ(first.size(), 24u);
    // The fields are little-endian: 32977 is 0x80D1 and arrives as D1 80 00 00. The 8-byte field
    // starts at offset 12, without the padding that natural alignment would add.
    EXPECT_EQ(kvtest::Hex(reinterpret_cast<const uint8_t*>(first.data()), first.size()),
              "D1800000"
              "08000000"
              "01000000"
              "0000000000000000"
              "00000000");

    // Distinct bytes in the fields reveal a swapped order or a cut value, which the zeros above
    // would hide.
    ASSERT_TRUE(MsgPipe_PostMessage(kPipe, 0x01020304, 26, 0xA0B0C0D0,
                                    static_cast<ULONG_PTR>(0x1122334455667788ull), 0xCAFEBABE));
    std::string got = listener.Receive(0).value_or(std::string());
    ASSERT_EQ(got.size(), 24u);
    EXPECT_EQ(kvtest::Hex(reinterpret_cast<const uint8_t*>(got.data()), got.size()),
              "04030201"
              "1A000000"
              "D0C0B0A0"
              "8877665544332211"
              "BEBAFECA");
}

TEST_F(NoticeTest, WithoutListenerThePostFailsQuietly) {
    EXPECT_FALSE(MsgPipe_PostMessage(kPipe, 32977, 8, 1, 0, 0));
    EXPECT_FALSE(MsgPipe_PostMessage(nullptr, 32977, 8, 1, 0, 0));
    EXPECT_FALSE(MsgPipe_PostMessage(u"\\\\.\\pipe\\", 32977, 8, 1, 0, 0));
}

TEST_F(NoticeTest, FolderFallsBackToTheRuntimeFolder) {
    KVTEST_LINUX_ONLY("the notice socket's folder; Windows posts to the named pipe itself");
    kvtest::ScopedEnv no_pipe_dir("KVCONFIG_PIPE_DIR", nullptr);
    kvtest::ScopedEnv runtime("XDG_RUNTIME_DIR", store.Dir().Path().c_str());
    // The short name shows that the mapping works for other pipe names too.
    Listener listener(store.Dir().Path(), "svc");
    ASSERT_TRUE(listener.Bound());
    EXPECT_TRUE(MsgPipe_PostMessage(u"\\\\.\\pipe\\svc", 1, 2, 3, 4, 5));
    EXPECT_EQ(listener.Receive(0).value_or(std::string()).size(), 24u);
}

}  // namespace
