// The log on Windows: under %ProgramData%\Quillmar\Tallowin\logs unless KVCONFIG_LOG_FILE names
// a file, and no name that would reach outside that folder.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_store.h"
#include "utilsdll.h"
#include "utilsdll/test_helpers.h"

namespace {

// Checks which file the log calls open and the bytes they leave in it. Every test starts with
// ProgramData pointing at a fresh scratch folder and KVCONFIG_LOG_FILE unset, so the default path
// falls inside that folder; tests that need another setting lay a further ScopedEnv over these.
// Members are built in the order declared, so data must stay first: program_data takes its path.
class LogLocation : public ::testing::Test {
protected:
    kvtest::ScratchDir data;
    kvtest::ScopedEnv program_data{"ProgramData", data.Path().c_str()};
    kvtest::ScopedEnv no_file{"KVCONFIG_LOG_FILE", nullptr};
    std::string Folder() const { return data.Path() + "\\Quillmar\\Tallowin\\logs"; }
};

TEST_F(LogLocation, TheDefaultLogIsMadeUnderProgramData) {
    LOG_HANDLE log = log_initialize(u"KV_CONFIGD");
    ASSERT_NE(log, nullptr);
    log_debug_fmt(log, u"line %d of %s", 1, u"caf\u00e9");
    log_deinitialize(log);
    // LogW takes no handle: its line is expected in the same KV_CONFIGD.log although the handle is
    // closed by now.
    LogW(96882, 2, u"policyname", u"Z\u00fcrich");
    const std::string text = kvtest::ReadFileBytes(Folder() + "\\KV_CONFIGD.log");
    EXPECT_NE(text.find("line 1 of caf\xC3\xA9\n"), std::string::npos) << text;
    EXPECT_NE(text.find("LogW id=96882 level=2 policyname=Z\xC3\xBCrich\n"), std::string::npos)
        << text;
}

TEST_F(LogLocation, TheChosenFileWins) {
    const std::string chosen = data.File("chosen.log");
    kvtest::ScopedEnv file("KVCONFIG_LOG_FILE", chosen.c_str());
    LOG_HANDLE log = log_initialize(u"KV_CONFIGD");
    ASSERT_NE(log, nullptr);
    log_debug_fmt(log, u"here");
    log_deinitialize(log);
    EXPECT_NE(kvtest::ReadFileBytes(chosen).find("here\n"), std::string::npos);
    EXPECT_EQ(kvtest::ReadFileBytes(Folder() + "\\KV_CONFIGD.log"), "");
}

TEST_F(LogLocation, NamesThatLeaveTheFolderOpenNoLog) {
    // Windows takes both slashes as separators, and c:evil means a file relative to drive C's
    // current folder.
    for (const char16_t* name : {u"..\\escape", u"a/b", u"c:evil", u"..", u""}) {
        SCOPED_TRACE(kvtest::U8(name));
        EXPECT_EQ(log_initialize(name), nullptr);
    }
}

TEST_F(LogLocation, WithoutProgramDataThereIsNoDefaultLog) {
    kvtest::ScopedEnv gone("ProgramData", nullptr);
    EXPECT_EQ(log_initialize(u"KV_CONFIGD"), nullptr);
}

}  // namespace
