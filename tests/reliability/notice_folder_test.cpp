// The change-notice socket's folder when neither KVCONFIG_PIPE_DIR nor XDG_RUNTIME_DIR is set: a
// folder of the user's own under the temporary folder, made 0700 by the listener. A folder of
// that name that another user owns, that others may open or that is not a folder is refused by
// the listener (exit 69) and by the library (no notice, a log line): whoever made it could
// receive the notices or fake them.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "reliability/linux_runs.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

constexpr int kExitUnavailable = 69;
constexpr const char* kSocketName = "TW_{7A41C2E9-3B6D-4F5A-9C08-D2E1B4F6A873}";

// Gives each test a scratch folder with its own registry, log and temporary folder. With both
// folder variables unset, the tool has to fall back to the folder below TMPDIR.
class NoticeFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        env = {{"KVCONFIG_LOG_FILE", dir.File("KV_CONFIGD.log")},
               {"KVCONFIG_PIPE_DIR", kvrel::kUnset},
               {"XDG_RUNTIME_DIR", kvrel::kUnset},
               {"TMPDIR", dir.Path()},
               {"KVCONFIG_PASSWORD", kvrel::kUnset}};
        kvtest::WriteFileBytes(dir.File("component.reg"), kvrel::ComponentRegFile());
        ASSERT_EQ(Tool({"reg", "import", dir.File("component.reg")}).exitCode, 0);
        kvtest::WriteFileBytes(dir.File("config.xml"), kvrel::MarkedConfig("m"));
    }

    kvrel::ToolRun Tool(std::vector<std::string> args) {
        // The registry option goes before the command, so args holds just the command and its own
        // arguments.
        args.insert(args.begin(), {"--registry", dir.File("registry.db")});
        return kvrel::RunTool(args, env);
    }

    kvtest::ScratchDir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // their declaration.
    const std::string folder = dir.File("kvconfig-" + std::to_string(geteuid()));
    kvrel::Env env;
};

TEST_F(NoticeFolderTest, TheListenerMakesAPrivateFolderAndReceivesThere) {
    const pid_t listener = kvrel::StartTool(
        {"--registry", dir.File("registry.db"), "listen", "--count", "1", "--timeout", "20"}, env);
    ASSERT_GT(listener, 0);
    const std::string socket = folder + "/" + kSocketName;
    struct stat st;
    // Waits up to about 10 seconds (1000 times 10 ms) for the socket, well inside the listener's
    // own 20. Importing before the socket exists would post the notice to nobody.
    for (int i = 0; i < 1000 && lstat(socket.c_str(), &st) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // lstat does not follow a link, so a link to a folder would fail the check below.
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Tool({"import", dir.File("config.xml")}).exitCode, 0);
    int status = 0;
    // This wait needs no limit of its own, because the listener was started with a timeout.
    ASSERT_EQ(waitpid(listener, &status, 0), listener);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the notice did not arrive";
}

TEST_F(NoticeFolderTest, AFolderThatIsNotTheUsersOwnIsRefused) {
    struct Row {
        const char* what;
        // Lambdas without captures convert to this plain function pointer, so each row gets its
        // paths as arguments.
        void (*make)(const std::string& folder, const std::string& scratch);
        const char* refusal;
    };
    const Row rows[] = {
        {"owned by another user",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
         },
         "belongs to another user (uid 65534)"},
        {"open to others",
         [](const std::string& folder, const std::string&) {
             ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
             // The mode is set by chmod because the umask cuts the one given to mkdir: with 022, a
             // 0777 would come out as 0755.
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
         },
         "is open to other users (mode 777)"},
        {"a link to a private folder",
         [](const std::string& folder, const std::string& scratch) {
             ASSERT_EQ(mkdir((scratch + "/private").c_str(), 0700), 0);
             // The link's relative target is resolved from the folder that holds the link, so it
             // leads to the private folder just made. That folder has the right owner and mode,
             // which leaves the link itself as the only ground for refusal.
             ASSERT_EQ(symlink("private", folder.c_str()), 0);
         },
         "is not a folder"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (std::string(row.what) == "owned by another user" && geteuid() != 0)
            continue;  // only root can give a folder away
        row.make(folder, dir.Path());
        const kvrel::ToolRun listen = Tool({"listen", "--timeout", "1"});
        EXPECT_EQ(listen.exitCode, kExitUnavailable);
        EXPECT_TRUE(kvrel::Contains(listen.err, folder + " " + row.refusal)) << listen.err;

        // The old log goes first, so the text read below can come only from the import.
        unlink(dir.File("KV_CONFIGD.log").c_str());
        // A refused notice folder does not fail the import; only the log tells of it.
        EXPECT_EQ(Tool({"import", dir.File("config.xml")}).exitCode, 0);
        const std::string log = kvtest::ReadFileBytes(dir.File("KV_CONFIGD.log"));
        EXPECT_TRUE(kvrel::Contains(log, "The notice folder " + folder + " " + row.refusal +
                                             "; no change notice was posted."))
            << log;
        struct stat st;
        // No socket may have been made there; for the link row this path leads into the private
        // folder.
        EXPECT_NE(lstat((folder + "/" + kSocketName).c_str(), &st), 0);
        // unlink removes the link and fails on a real folder, which rmdir then removes. The next
        // row needs the name free.
        unlink(folder.c_str());
        rmdir(folder.c_str());
    }
}

}  // namespace
