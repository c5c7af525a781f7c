// Saving a file: an ordinary file is replaced whole (old bytes or new, never a part, also when
// the writer gives up or the process dies), with its owner, group and mode; anything a rename
// would harm (links, FIFOs, devices, a file in a folder we may not write) is written in place.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_save.h"
#include "platform/unique_handle.h"
#include "support/env_setting.h"
#include "support/file_access_list.h"
#include "support/file_links.h"
#include "support/scratch_store.h"
#include "support/skips.h"
#ifndef _WIN32
#include "support/child_process.h"
#include "support/fifo_reader.h"
#endif

namespace {

constexpr const char* kOld = "old content, whole\n";
constexpr const char* kNew = "<new/>\n";

bool WriteNew(std::FILE* file) {
    return std::fputs(kNew, file) >= 0;
}

platform::SaveResult Save(const std::string& path) {
    return platform::SaveFile(path, WriteNew);
}

#ifdef _WIN32
// The file's access list, as its bytes; empty when it cannot be read.
std::string AccessList(const std::string& path) {
    const std::vector<unsigned char> list =
        kvtest::FileAccessList(kvtest_windows::Wide(path.c_str()));
    return std::string(list.begin(), list.end());
}

// Gives the file a protected access list of one entry: everyone may do everything.
bool AllowEveryone(const std::string& path) {
    unsigned char everyone[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof(everyone);
    alignas(DWORD) unsigned char list[256];
    SECURITY_DESCRIPTOR descriptor;
    return CreateWellKnownSid(WinWorldSid, nullptr, everyone, &sidSize) &&
           InitializeAcl(reinterpret_cast<PACL>(list), sizeof(list), ACL_REVISION) &&
           AddAccessAllowedAce(reinterpret_cast<PACL>(list), ACL_REVISION, FILE_ALL_ACCESS,
                               everyone) &&
           InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<PACL>(list), FALSE) &&
           SetFileSecurityW(kvtest_windows::Wide(path.c_str()).c_str(),
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            &descriptor);
}
#else
struct stat StatOf(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}
#endif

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
    const uint64_t before = kvtest::FileIdentity(target);
    EXPECT_TRUE(Save(target).ok);
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
    EXPECT_NE(kvtest::FileIdentity(target), before) << "an ordinary file is replaced by a new one";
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

#ifdef _WIN32
// Windows has no fork: the test program is started again to run the case alone, with the
// variable naming the target, and that process ends while it writes.
constexpr char kDyingWriter[] = "KVTEST_DYING_WRITER";
constexpr DWORD kDiedWriting = 7;

// The exit code of this program started again with the arguments; -1 when it did not run.
long RunThisProgram(const std::wstring& arguments) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return -1;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    BOOL started = FALSE;
    // Wine under a heavy load now and then refuses a start with an internal error.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0)
            Sleep(100);
        std::wstring command = L"\"" + std::wstring(self, length) + L"\" " + arguments;
        started = CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process);
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
            break;
    }
    if (!started)
        return -1;
    const platform::UniqueHandle running(process.hProcess);
    CloseHandle(process.hThread);
    DWORD code = 0;
    if (WaitForSingleObject(running.Get(), 120000) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(running.Get(), &code))
        return -1;
    return static_cast<long>(code);
}
#endif

TEST_F(FileSaveTest, AProcessKilledWhileWritingLeavesTheOldFile) {
#ifdef _WIN32
    if (const char* dying = std::getenv(kDyingWriter)) {
        std::filesystem::remove(dir.Path());  // this process's own, empty
        platform::SaveFile(dying, [](std::FILE* file) {
            std::fputs("half of the new", file);
            std::fflush(file);
            ExitProcess(kDiedWriting);
            return true;
        });
        ExitProcess(1);
    }
    kvtest::WriteFileBytes(target, kOld);
    const kvtest::ScopedEnv child(kDyingWriter, target.c_str());
    EXPECT_EQ(
        RunThisProgram(L"--gtest_filter=FileSaveTest.AProcessKilledWhileWritingLeavesTheOldFile"),
        long{kDiedWriting});
    EXPECT_EQ(kvtest::ReadFileBytes(target), kOld);
#else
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
#endif
}

// Windows has no mask: the new file has what the folder gives new files.
TEST_F(FileSaveTest, AMissingFileIsCreatedWithTheProcessMask) {
#ifdef _WIN32
    const platform::SaveResult result = Save(target);
#else
    const mode_t mask = umask(027);
    const platform::SaveResult result = Save(target);
    umask(mask);
#endif
    ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
#ifndef _WIN32
    EXPECT_EQ(StatOf(target).st_mode & 0777, 0640u);
#endif
    EXPECT_EQ(FolderSize(), 1u);
}

// Symbolic links, to a file or to nothing: the link stays a link, and both names see the new
// content.
TEST_F(FileSaveTest, LinksStayLinks) {
    KVTEST_NOT_UNDER_WINE(
        "Wine 8 makes no symbolic link: its CreateSymbolicLinkW does nothing and reports success");
    struct Row {
        const char* what;
        bool dangling;
    };
    const Row rows[] = {
        {"symbolic link to a file", false},
        {"dangling symbolic link", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string real = dir.File("real.xml");
        const std::string link = dir.File("link.xml");
        std::filesystem::remove(real);
        std::filesystem::remove(link);
        if (!row.dangling)
            kvtest::WriteFileBytes(real, kOld);
        ASSERT_EQ(kvtest::MakeSymlink("real.xml", link), "");
        const platform::SaveResult result = Save(link);
        ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;
        ASSERT_TRUE(std::filesystem::exists(link));
        EXPECT_TRUE(kvtest::IsSymlink(link));
        EXPECT_EQ(kvtest::ReadFileBytes(real), kNew);
        EXPECT_EQ(kvtest::ReadFileBytes(link), kNew);
        EXPECT_EQ(FolderSize(), 2u);
    }
}

// A file with a second name is written in place: both names still share it and see the new
// content.
TEST_F(FileSaveTest, AHardLinkedFileIsWrittenInPlace) {
    const std::string real = dir.File("real.xml");
    const std::string link = dir.File("link.xml");
    kvtest::WriteFileBytes(real, kOld);
    ASSERT_EQ(kvtest::MakeHardLink(real, link), "");
    const uint64_t before = kvtest::FileIdentity(real);
    const platform::SaveResult result = Save(link);
    ASSERT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_FALSE(kvtest::IsSymlink(link));
    EXPECT_EQ(kvtest::ReadFileBytes(real), kNew);
    EXPECT_EQ(kvtest::ReadFileBytes(link), kNew);
    EXPECT_EQ(kvtest::FileIdentity(real), before) << "hard links are written in place";
    EXPECT_EQ(FolderSize(), 2u);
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
    KVTEST_LINUX_ONLY("FIFOs");
#ifndef _WIN32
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
#endif
}

TEST_F(FileSaveTest, AFifoWithoutAReaderIsRefusedNotWaitedFor) {
    KVTEST_LINUX_ONLY("FIFOs");
#ifndef _WIN32
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    const platform::SaveResult result = Save(target);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.step, "open");
    EXPECT_FALSE(result.reason.empty());
    EXPECT_TRUE(S_ISFIFO(StatOf(target).st_mode));
#endif
}

// Windows: the null device, by the name that stands for it in every folder.
TEST_F(FileSaveTest, ADeviceStaysADevice) {
#ifdef _WIN32
    const platform::SaveResult result = Save(dir.File("NUL"));
    EXPECT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_EQ(FolderSize(), 0u) << "no file is made in its place";
#else
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    // A private null device (major 1, minor 3), so that nothing of the machine's is at stake.
    ASSERT_EQ(mknod(target.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    const platform::SaveResult result = Save(target);
    EXPECT_TRUE(result.ok) << result.step << ": " << result.reason;
    EXPECT_TRUE(S_ISCHR(StatOf(target).st_mode));
    EXPECT_EQ(StatOf(target).st_rdev, makedev(1, 3));
    EXPECT_EQ(FolderSize(), 1u);
#endif
}

// Windows: the access list and the attributes.
TEST_F(FileSaveTest, OwnerGroupAndModeAreKept) {
    kvtest::WriteFileBytes(target, kOld);
#ifdef _WIN32
    const std::wstring wide = kvtest_windows::Wide(target.c_str());
    const std::string fresh = AccessList(target);
    ASSERT_TRUE(AllowEveryone(target));
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
    const std::string before = AccessList(target);
    ASSERT_FALSE(before.empty());
    ASSERT_NE(before, fresh) << "the list set is not a new file's";
    EXPECT_TRUE(Save(target).ok);
    EXPECT_EQ(AccessList(target), before);
    EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
#else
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
#endif
    EXPECT_EQ(kvtest::ReadFileBytes(target), kNew);
}

// The cases that an unprivileged caller meets, run as one in a child (the test may run as root).
TEST_F(FileSaveTest, AsAnUnprivilegedUser) {
    KVTEST_LINUX_ONLY("another user, by setuid in a forked child");
#ifndef _WIN32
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
#endif
}

}  // namespace
