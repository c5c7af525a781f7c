// The files the exports write belong to others (other components, administrators): a caller's
// file over the limits of every configuration file is refused fast and left byte for byte, its
// sections keep their white space, and a target that a rename would harm (a long name, a hard
// link) is written in place and stays what it was. Every failure leaves one log line naming the
// path, the step and the reason. (special_target_test.cpp: the targets only Linux has.)
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "reliability/caller_file_fixture.h"
#include "reliability/reliability_support.h"
#include "support/scratch_store.h"

namespace {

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

// Names and links that a replacement through a temporary file would get wrong.
TEST_F(CallerFileTest, LongNamesAndHardLinks) {
    const std::string longName = dir.File(std::string(246, 'n') + ".xml");  // 250 bytes
    const std::string first = dir.File("first.xml");
    const std::string second = dir.File("second.xml");
    for (const std::string command : {"export", "plr-list"}) {
        SCOPED_TRACE(command);
        kvtest::WriteFileBytes(longName, caller);
        kvtest::WriteFileBytes(first, caller);
        std::filesystem::remove(second);
        std::filesystem::create_hard_link(first, second);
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
        EXPECT_TRUE(std::filesystem::equivalent(first, second));
        EXPECT_EQ(kvrel::LinkCount(first), 2u);
    }
}

// Each way an export can fail leaves one line naming the path, the step and the reason.
TEST_F(CallerFileTest, EveryFailureIsLoggedWithItsStepAndReason) {
    const std::string missingFolder = dir.File("no-such-folder/config.xml");
    const std::string broken = dir.File("broken.xml");
    kvtest::WriteFileBytes(broken, "<tallowin_configuration><system>");
    // The save's first step and the system's words for a folder that is not there.
#ifdef _WIN32
    const std::string saveMissing = "open: Path not found (3).";
#else
    const std::string saveMissing = "create temporary file: No such file or directory.";
#endif
    struct Row {
        std::vector<std::string> args;
        std::string line;
    };
    const Row rows[] = {
        {{"export", missingFolder}, "Could not save " + missingFolder + ": " + saveMissing},
        {{"plr-list", missingFolder, "a;b"},
         "Could not save " + missingFolder + ": " + saveMissing},
        {{"export", broken}, "Could not load " + broken + ": parse: "},
        {{"import", missingFolder},
         "Could not load " + missingFolder + ": open: No such file or directory."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        std::filesystem::remove(dir.File("KV_CONFIGD.log"));
        const kvrel::ToolRun run = Tool(row.args);
        EXPECT_NE(run.exitCode, 0);
        const std::string log = Log();
        EXPECT_TRUE(kvrel::Contains(log, row.line)) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

}  // namespace
