// Targets a replacement through a temporary file would harm that only Linux has: a FIFO behind
// a link, a device, a file in a folder the caller may not write and a file of another user. Each
// is written in place and stays what it was; a failure leaves one log line naming the path, the
// step and the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/caller_file_fixture.h"
#include "reliability/linux_runs.h"
#include "reliability/reliability_support.h"
#include "support/fifo_reader.h"
#include "support/scratch_store.h"

namespace {

constexpr uid_t kNobody = 65534;

struct stat LinkStat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A FIFO behind a link gets the document; the link and the FIFO stay.
TEST_F(CallerFileTest, AListBehindALinkToAFifoReachesTheReader) {
    const std::string fifo = dir.File("fifo");
    const std::string link = dir.File("link.xml");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    kvtest::FifoReader reader(fifo);
    ASSERT_TRUE(reader.Open());
    const kvrel::ToolRun run = Tool({"plr-list", link, "a;b"});
    const std::string received = reader.Finish();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(kvrel::Contains(received, "<![CDATA[a;b]]>")) << received;
    EXPECT_TRUE(kvrel::Contains(received, "</tallowin_configuration>")) << received;
    EXPECT_TRUE(S_ISLNK(LinkStat(link).st_mode));
    EXPECT_TRUE(S_ISFIFO(LinkStat(fifo).st_mode));
}

// A private null device (as root may make one): written into by the list, refused as a caller's
// file by the export (it is not a file that can be read and appended to); a device either way.
TEST_F(CallerFileTest, ADeviceStaysADevice) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    const std::string device = dir.File("null");
    ASSERT_EQ(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    struct Row {
        std::vector<std::string> args;
        int exitCode;
    };
    const Row rows[] = {
        {{"plr-list", device, "a;b"}, 0},
        {{"export", device}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        const kvrel::ToolRun run = Tool(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
        EXPECT_TRUE(S_ISCHR(LinkStat(device).st_mode));
        EXPECT_EQ(LinkStat(device).st_rdev, makedev(1, 3));
    }
    EXPECT_TRUE(
        kvrel::Contains(Log(), "Could not load " + device + ": inspect: not a regular file"))
        << Log();
}

// As an ordinary user: a 0666 file in a folder the user may not write is written in place (as
// opening it for writing does); root's 0666 file in the user's own folder keeps its owner.
TEST_F(CallerFileTest, AsAnOrdinaryUserFilesOfOthersKeepTheirOwner) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the files are set up by root for another user";
    if (!kvrel::ToolRunsAs(kNobody, kNobody))
        GTEST_SKIP() << "uid " << kNobody << " cannot reach the built tool's folder";
    const std::string shared = dir.File("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    const std::string inReadOnlyFolder = shared + "/open.xml";
    const std::string rootsFile = dir.File("roots.xml");
    for (const std::string& path : {inReadOnlyFolder, rootsFile}) {
        kvtest::WriteFileBytes(path, caller);
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    }
    ASSERT_EQ(chmod(shared.c_str(), 0555), 0);
    // The scratch folder and the store are the user's.
    ASSERT_EQ(chown(dir.Path().c_str(), kNobody, kNobody), 0);
    for (const char* name : {"registry.db", "registry.db.key", "KV_CONFIGD.log"})
        chown(dir.File(name).c_str(), kNobody, kNobody);
    for (const std::string command : {"export", "plr-list"}) {
        for (const std::string& path : {inReadOnlyFolder, rootsFile}) {
            SCOPED_TRACE(command + " " + path);
            std::vector<std::string> args{"--registry", store, command, path};
            if (command == "plr-list")
                args.push_back("a;b");
            const kvrel::ToolRun run = kvrel::RunToolAs(args, env, kNobody, kNobody);
            EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
            const struct stat st = LinkStat(path);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0666u);
            EXPECT_TRUE(kvrel::Contains(kvtest::ReadFileBytes(path), "<endpoint_control>"));
        }
    }
    chmod(shared.c_str(), 0755);
}

// A FIFO that no reader holds open cannot be written without waiting: the list is not saved and
// the log names the step and the reason.
TEST_F(CallerFileTest, AFifoWithoutAReaderIsLoggedWithItsStepAndReason) {
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const kvrel::ToolRun run = Tool({"plr-list", fifo, "a;b"});
    EXPECT_NE(run.exitCode, 0);
    const std::string log = Log();
    EXPECT_TRUE(
        kvrel::Contains(log, "Could not save " + fifo + ": open: No such device or address."))
        << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
