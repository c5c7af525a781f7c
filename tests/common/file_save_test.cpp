// Saving a file: an ordinary file is replaced whole (old bytes or new, never a part, also when
// the writer gives up or the process dies), with its owner, group and mode; anything a rename
// would harm (links, FIFOs, devices, a file in a folder we may not write) is written in place.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_save.h"
#include "support/child_process.h"
#include "support/fifo_reader.h"
#include "support/scratch_store.h"

namespace {

constexpr const char* kOld = "old content, whole\n";
constexpr const char* kNew = "<new/>\n";

bool WriteNew(std::FILE* file) {
    return std::fputs(kNew, file) >= 0;
}

platform::SaveResult Save(const std::string& path) {
    return platform::SaveFile(path, WriteNew);
}

struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

class FileSaveTest : public ::testing::Test {
protected:
    size_t FolderSize() const {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
            (void)entry;
            ++n;
        }
        return n;
    }

    kvtest::ScratchDir dir;
    const std::string target = dir.File("target.xml");
};

TEST_F(FileSaveTest, ReplacesAnOrdinaryFileWhole) {
    kvtest::WriteFileBytes(target, kOld);
    const ino_t before = StatOf(target).st_ino;
    EXPECT_TRUE(Save(target).ok);
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
    EXPECT_NE(StatOf(target).st_ino, before) << "an ordinary file is replaced by a new one";
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(FileSaveTest, AWriterThatGivesUpLeavesTheOldFile) {
    kvtest::WriteFileBytes(target, kOld);
    const platform::SaveResult result = platform::SaveFile(target, [](std::FILE* file) {
        std::fputs("half of the new", file);
        return false;
    });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.step, "write");
    EXPECT_EQ(kvtest::ReadFileBytes(target), kOld);
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(FileSaveTest, AProcessKilledWhileWritingLeavesTheOldFile) {
    kvtest::WriteFileBytes(target, kOld);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::SaveFile(target, [](std::FILE* file) {
            std::fputs("half of the new", file);
            std::fflush(file);
            _exit(0);
            return true;
        });
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(kvtest::ReadFileBytes(target), kOld);
}

TEST_F(FileSaveTest, AMissingFileIsCreatedWithTheProcessMask) {
    const mode_t mask = umask(027);
    const platform::SaveResult result = Save(target);
    umask(mask);
    ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
    EXPECT_EQ(StatOf(target).st_mode & 0777, 0640u);
    EXPECT_EQ(FolderSize(), 1u);
}

// Links of either kind: the link stays what it was, and every name sees the new content.
TEST_F(FileSaveTest, LinksStayLinks) {
    struct Row {
        const char* what;
        bool symbolic;
        bool dangling;
    };
    const Row rows[] = {
        {"symbolic link to a file", true, false},
        {"dangling symbolic link", true, true},
        {"second hard link", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string real = dir.File("real.xml");
        const std::string link = dir.File("link.xml");
        std::filesystem::remove(real);
        std::filesystem::remove(link);
        if (!row.dangling)
            kvtest::WriteFileBytes(real, kOld);
        const int made =
            row.symbolic ? symlink("real.xml", link.c_str()) : ::link(real.c_str(), link.c_str());
        ASSERT_EQ(made, 0);
        const ino_t before = row.dangling ? 0 : StatOf(real).st_ino;
        const platform::SaveResult result = Save(link);
        ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;
        struct stat st = {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_EQ(S_ISLNK(st.st_mode), row.symbolic);
        EXPECT_EQ(kvtest::ReadFileBytes(real), kNew);
        EXPECT_EQ(kvtest::ReadFileBytes(link), kNew);
        if (!row.symbolic) {
            EXPECT_EQ(StatOf(real).st_ino, before) << "hard links are written in place";
        }
        EXPECT_EQ(FolderSize(), 2u);
    }
}

// A name as long as the system allows: the temporary file's name is short whatever the target's.
TEST_F(FileSaveTest, NamesOfTheLongestLength) {
    for (size_t length : {243u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string name = dir.File(std::string(length - 4, 'n') + ".xml");
        kvtest::WriteFileBytes(name, kOld);
        const platform::SaveResult result = Save(name);
        EXPECT_TRUE(result.ok) << result.step << ": " << result.reason;
        EXPECT_EQ(kvtest::ReadFileBytes(name), kNew);
        std::filesystem::remove(name);
        EXPECT_EQ(FolderSize(), 0u);
    }
}

TEST_F(FileSaveTest, AFifoBehindALinkGetsTheDocument) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("fifo", target.c_str()), 0);
    kvtest::FifoReader reader(fifo);
    ASSERT_TRUE(reader.Open());
    const platform::SaveResult result = Save(target);
    const std::string received = reader.Finish();
    EXPECT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_EQ(received, kNew);
    struct stat st = {};
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));
}

TEST_F(FileSaveTest, AFifoWithoutAReaderIsRefusedNotWaitedFor) {
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    const platform::SaveResult result = Save(target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.step, "open");
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(S_ISFIFO(StatOf(target).st_mode));
}

TEST_F(FileSaveTest, ADeviceStaysADevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    // A private null device (major 1, minor 3), so that nothing of the machine's is at stake.
    ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const platform::SaveResult result = Save(target);
    EXPECT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_TRUE(S_ISCHR(StatOf(target).st_mode));
    EXPECT_EQ(StatOf(target).st_rdev, makedev(1, 3));
    EXPECT_EQ(FolderSize(), 1u);
}

TEST_F(FileSaveTest, OwnerGroupAndModeAreKept) {
    kvtest::WriteFileBytes(target, kOld);
    const bool root = geteuid() == 0;
    // As root another user's file keeps that user; otherwise our own file keeps its odd mode.
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    const struct stat before = StatOf(target);
    EXPECT_TRUE(Save(target).ok);
    const struct stat after = StatOf(target);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
}

// The cases that an unprivileged caller meets, run as one in a child (the test may run as root).
TEST_F(FileSaveTest, AsAnUnprivilegedUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the cases are set up by root for another user";
    const std::string folder = dir.File("shared");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string writable = folder + "/open.xml";  // 0666 in a folder we may not write
    const std::string foreign = folder + "/owned.xml";  // root's 0644: refused
    kvtest::WriteFileBytes(writable, kOld);
    kvtest::WriteFileBytes(foreign, kOld);
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const int status = kvtest::InChild([&]() {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        if (!Save(writable).ok)
            return 11;
        const platform::SaveResult refused = Save(foreign);
        if (refused.ok || refused.step != "open")
            return 12;
        return 0;
    });
    chmod(folder.c_str(), 0755);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(kvtest::ReadFileBytes(writable), kNew);
    EXPECT_EQ(StatOf(writable).st_uid, 0u) << "written in place, the owner stays";
    EXPECT_EQ(kvtest::ReadFileBytes(foreign), kOld);
}

}  // namespace
