// Atomic file replacement: the target holds the old bytes or the new ones, never a part, also
// when the writer gives up or the process dies in the middle of writing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "support/scratch_store.h"

namespace {

// Each case starts with one file of known old content in its own scratch folder, passes
// kv::WriteFileAtomically a different writer callback and reads the target back. The callback's
// result decides whether the new bytes take over. Counting the folder's entries shows whether
// anything was left beside the target.
class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override { kvtest::WriteFileBytes(target, kOld); }

    size_t FolderSize() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            (void)entry;
            ++n;
        }
        return n;
    }

    static constexpr const char* kOld = "old content, whole\n";
    kvtest::ScratchDir dir;
    // Must stay declared after dir, because members are initialized in declaration order and this
    // one calls dir.File.
    const std::string target = dir.File("target.xml");
};

TEST_F(AtomicFileTest, ReplacesTheTargetWhole) {
    EXPECT_TRUE(kv::WriteFileAtomically(
        target, [](std::FILE* file) { return std::fputs("new\n", file) >= 0; }));
    EXPECT_EQ(kvtest::ReadFileBytes(target), "new\n");
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(AtomicFileTest, AWriterThatGivesUpLeavesTheOldFile) {
    EXPECT_FALSE(kv::WriteFileAtomically(target, [](std::FILE* file) {
        std::fputs("half of the new", file);
        return false;
    }));
    EXPECT_EQ(kvtest::ReadFileBytes(target), kOld);
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(AtomicFileTest, AProcessKilledWhileWritingLeavesTheOldFile) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        kv::WriteFileAtomically(target, [](std::FILE* file) {
            std::fputs("half of the new", file);
            // _exit does not flush stdio buffers, so without this the partial text would never
            // leave the child's memory.
            std::fflush(file);
            _exit(0);
            return true;
        });
        // Keeps the child from running on into the parent's checks if the save returns.
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(kvtest::ReadFileBytes(target), kOld);
}

}  // namespace
