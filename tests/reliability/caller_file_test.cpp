// The files the exports write belong to others (other components, administrators): a caller's
// file over the limits of every configuration file is refused fast and left byte for byte, its
// sections keep their white space, and a target that a rename would harm (a link, a FIFO, a
// device, a file in a folder the caller may not write) is written in place and stays what it
// was. Every failure leaves one log line naming the path, the step and the reason.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "reliability/reliability_support.h"
#include "support/fifo_reader.h"
#include "support/scratch_store.h"

namespace {

constexpr uid_t kNobody = 65534;

std::string DeepFile(size_t levels) {
    return "<tallowin_configuration>" + kvrel::Repeat("<a>", levels) +
           kvrel::Repeat("</a>", levels) + "</tallowin_configuration>\n";
}

std::string WideRootFile(size_t attributes) {
    std::string text = "<tallowin_configuration";
    for (size_t i = 0; i < attributes; ++i)
        text += " a" + std::to_string(i) + "=\"1\"";
    return text + "><system/></tallowin_configuration>\n";
}

int TimeScale() {
    const char* scale = std::getenv("KVCONFIG_TEST_TIME_SCALE");
    return std::max(1, scale != nullptr ? std::atoi(scale) : 1);
}

struct stat LinkStat(const std::string& path) {
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

class CallerFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = kvrel::ScratchEnv(dir.Path());
        kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        caller = kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml");
        ASSERT_FALSE(caller.empty());
    }

    kvrel::ToolRun Tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--registry", store});
        return kvrel::RunTool(args, env);
    }

    std::string Log() const { return kvtest::ReadFileBytes(dir.File("KV_CONFIGD.log")); }

    kvtest::ScratchDir dir;
    std::string store = dir.File("registry.db");
    kvrel::Env env;
    std::string caller;
};

// Over the nesting or the attribute limit: refused before the parser sees the file, in well under
// a second, the file left byte for byte, and the cause in the log.
TEST_F(CallerFileTest, FilesOverTheLimitsAreRefusedFastAndKept) {
    struct Row {
        const char* what;
        std::string bytes;
        const char* step;
    };
    const Row rows[] = {
        {"100,000 levels", DeepFile(100000), ": nesting: "},
        {"40,000 attributes", WideRootFile(40000), ": attributes: "},
    };
    for (const Row& row : rows) {
        for (const std::vector<std::string>& call :
             {std::vector<std::string>{"export"},
              std::vector<std::string>{"op", "export-install"}}) {
            SCOPED_TRACE(std::string(row.what) + ", " + call.back());
            const std::string path = dir.File("caller.xml");
            kvtest::WriteFileBytes(path, row.bytes);
            std::vector<std::string> args = call;
            args.push_back(path);
            const auto start = std::chrono::steady_clock::now();
            const kvrel::ToolRun run = Tool(args);
            const auto took = std::chrono::steady_clock::now() - start;
            // The installer export never reports the export's result; the tool sees that the
            // file was not written.
            EXPECT_EQ(run.exitCode, call.size() == 1 ? 1 : 73) << run.out << run.err;
            EXPECT_EQ(run.signal, 0);
            EXPECT_LT(took, std::chrono::seconds(1) * TimeScale());
            EXPECT_TRUE(kvtest::ReadFileBytes(path) == row.bytes);
            EXPECT_TRUE(kvrel::Contains(Log(), "Could not load " + path + row.step)) << Log();
        }
    }
}

TEST_F(CallerFileTest, TheCallersTextsKeepTheirWhiteSpace) {
    const std::string pem =
        "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\nQm9ndXMgY2VydA==\n"
        "-----END CERTIFICATE-----\n";
    const std::string path = dir.File("caller.xml");
    kvtest::WriteFileBytes(path,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<tallowin_configuration>\n  <vpn>\n    <ca>" +
                               pem +
                               "</ca>\n    <motd>  two  spaces  </motd>\n  </vpn>\n"
                               "</tallowin_configuration>\n");
    ASSERT_EQ(Tool({"export", path}).exitCode, 0);

    // Read back as any XML reader reads texts: every character as written.
    const bool condensed = TiXmlBase::IsWhiteSpaceCondensed();
    TiXmlBase::SetCondenseWhiteSpace(false);
    TiXmlDocument doc;
    const bool loaded = doc.LoadFile(path.c_str());
    TiXmlBase::SetCondenseWhiteSpace(condensed);
    ASSERT_TRUE(loaded) << doc.ErrorDesc();
    const TiXmlElement* vpn = doc.RootElement()->FirstChildElement("vpn");
    ASSERT_NE(vpn, nullptr);
    EXPECT_EQ(std::string(vpn->FirstChildElement("ca")->GetText()), pem);
    EXPECT_EQ(std::string(vpn->FirstChildElement("motd")->GetText()), "  two  spaces  ");
    EXPECT_NE(doc.RootElement()->FirstChildElement("endpoint_control"), nullptr);
    // The process-wide setting of the tool's own parser is back: the import reads the file.
    EXPECT_EQ(Tool({"import", path}).exitCode, 0);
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

// Names and links that a replacement through a temporary file would get wrong.
TEST_F(CallerFileTest, LongNamesAndHardLinks) {
    const std::string longName = dir.File(std::string(246, 'n') + ".xml");  // 250 bytes
    const std::string first = dir.File("first.xml");
    const std::string second = dir.File("second.xml");
    for (const std::string command : {"export", "plr-list"}) {
        SCOPED_TRACE(command);
        kvtest::WriteFileBytes(longName, caller);
        kvtest::WriteFileBytes(first, caller);
        unlink(second.c_str());
        ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
        // The gateway-list document takes paths of up to 260 bytes only.
        for (const std::string& path : command == "export"
                                           ? std::vector<std::string>{longName, second}
                                           : std::vector<std::string>{second}) {
            std::vector<std::string> args{command, path};
            if (command == "plr-list")
                args.push_back("a;b");
            const kvrel::ToolRun run = Tool(args);
            EXPECT_EQ(run.exitCode, 0) << path << run.out << run.err;
            EXPECT_NE(kvtest::ReadFileBytes(path), caller);
        }
        EXPECT_EQ(kvtest::ReadFileBytes(first), kvtest::ReadFileBytes(second));
        EXPECT_EQ(LinkStat(first).st_ino, LinkStat(second).st_ino);
        EXPECT_EQ(LinkStat(first).st_nlink, 2u);
    }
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

// Each way an export can fail leaves one line naming the path, the step and the reason.
TEST_F(CallerFileTest, EveryFailureIsLoggedWithItsStepAndReason) {
    const std::string missingFolder = dir.File("no-such-folder/config.xml");
    const std::string broken = dir.File("broken.xml");
    kvtest::WriteFileBytes(broken, "<tallowin_configuration><system>");
    const std::string fifo = dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::vector<std::string> args;
        std::string line;
    };
    const Row rows[] = {
        {{"export", missingFolder},
         "Could not save " + missingFolder + ": create temporary file: No such file or directory."},
        {{"plr-list", missingFolder, "a;b"},
         "Could not save " + missingFolder + ": create temporary file: No such file or directory."},
        {{"export", broken}, "Could not load " + broken + ": parse: "},
        {{"plr-list", fifo, "a;b"},
         "Could not save " + fifo + ": open: No such device or address."},
        {{"import", missingFolder},
         "Could not load " + missingFolder + ": open: No such file or directory."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        unlink(dir.File("KV_CONFIGD.log").c_str());
        const kvrel::ToolRun run = Tool(row.args);
        EXPECT_NE(run.exitCode, 0);
        const std::string log = Log();
        EXPECT_TRUE(kvrel::Contains(log, row.line)) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

}  // namespace
