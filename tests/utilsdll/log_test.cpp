// The log: where it goes, its mode, and one timestamped UTF-8 line per call.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_store.h"
#include "support/skips.h"
#include "test_helpers.h"
#include "utilsdll.h"

namespace {

// Writes through the log functions and reads the file back as lines with their timestamps removed.
// Lines splits the file at line breaks, which makes the number of lines a test of its own, and
// TextOf strips the prefix so that the rest can be compared exactly. Tests close the handle before
// they read what was written through it. LogW takes no handle and writes to a default log instead.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(kvtest::ReadFileBytes(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "2024-05-31 13:45:07.123 [4711] " followed by the text.
std::string TextOf(const std::string& line) {
    // Static, so the expression is compiled once and not for every line.
    static const std::regex prefix(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \[\d+\] )");
    std::smatch m;
    // The marker makes the comparison in the test fail and still shows the offending line.
    if (!std::regex_search(line, m, prefix))
        return "<no timestamp>" + line;
    return m.suffix();
}

class LogTest : public kvtest::StoreTest {};

TEST_F(LogTest, FormattedLinesAreAppendedToAPrivateFile) {
    LOG_HANDLE log = log_initialize(u"KV_CONFIGD");
    ASSERT_NE(log, nullptr);
    log_debug_fmt(log, u"The %s module configuration was not found.", u"vexlodan");
    log_debug_fmt(
        log, u"ImportConfig: tag <%s> value should be 1(YES) or 0(NO) (%s). Was imported as 0.",
        u"\\tallowin_configuration\\endpoint_control\\enabled", u"\u00fcber");
    // Covers padding (42 becomes three blanks and 42), lower-case hexadecimal and a single UTF-16
    // unit that becomes three bytes of UTF-8.
    log_debug_fmt(log, u"%d|%5u|%x|%c", -7, 42u, 255u, u'\u20ac');
    log_deinitialize(log);

#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(stat(store.LogPath().c_str(), &st), 0);
    // The mask removes the file type bits; what remains allows reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    std::vector<std::string> lines = Lines(store.LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(TextOf(lines[0]), "The vexlodan module configuration was not found.");
    // The literal is split after the escape because b and e are hexadecimal digits and would be
    // read as part of it.
    EXPECT_EQ(TextOf(lines[1]),
              "ImportConfig: tag <\\tallowin_configuration\\endpoint_control\\enabled> value "
              "should be 1(YES) or 0(NO) (\xC3\xBC"
              "ber). Was imported as 0.");
    EXPECT_EQ(TextOf(lines[2]), "-7|   42|ff|\xE2\x82\xAC");

    LOG_HANDLE again = log_initialize(u"KV_CONFIGD");
    log_debug_fmt(again, u"appended");
    log_deinitialize(again);
    lines = Lines(store.LogPath());
    // Three lines from before plus one: opening the log again must not truncate it.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(TextOf(lines[3]), "appended");
}

TEST_F(LogTest, EveryCallIsOneLine) {
    LOG_HANDLE log = log_initialize(u"KV_CONFIGD");
    ASSERT_NE(log, nullptr);
    log_debug_fmt(log, u"first\nsecond\r\n");
    log_debug_fmt(log, u"%s", u"a\nb");
    log_deinitialize(log);
    std::vector<std::string> lines = Lines(store.LogPath());
    ASSERT_EQ(lines.size(), 2u);
    // Only the first 12 characters are compared, which leaves open what becomes of the line breaks
    // at the end.
    EXPECT_EQ(TextOf(lines[0]).substr(0, 12), "first second");
    // Line breaks that arrive through an argument are replaced as well, so the text has to be
    // treated after formatting.
    EXPECT_EQ(TextOf(lines[1]), "a b");
}

TEST_F(LogTest, LogWRecordsItsArgumentsInTheDefaultLog) {
    LogW(96882, 2, u"policyname", u"Gateway \u00e9 policy");
    std::vector<std::string> lines = Lines(store.LogPath());
    ASSERT_EQ(lines.size(), 1u);
    // Without its timestamp the line has no other digits in front that could match a searched
    // number.
    std::string text = TextOf(lines[0]);
    for (const char* part : {"96882", "2", "policyname", "Gateway \xC3\xA9 policy"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

TEST_F(LogTest, NullHandleWritesNothing) {
    log_debug_fmt(nullptr, u"nothing %s", u"here");
    log_deinitialize(nullptr);
    EXPECT_TRUE(kvtest::ReadFileBytes(store.LogPath()).empty());
}

TEST_F(LogTest, WithoutTheVariableTheLogIsNamedAfterItsNameBesideTheStore) {
    KVTEST_LINUX_ONLY("Windows has no store file; its log is under %ProgramData% (LogLocation)");
    kvtest::ScopedEnv unset("KVCONFIG_LOG_FILE", nullptr);
    LOG_HANDLE log = log_initialize(u"KV_OTHER");
    ASSERT_NE(log, nullptr);
    log_debug_fmt(log, u"beside");
    log_deinitialize(log);
    std::vector<std::string> lines = Lines(store.Dir().File("KV_OTHER.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "beside");
    // A name becomes part of a file path, so one that leads out of the folder is refused.
    EXPECT_EQ(log_initialize(u"../escape"), nullptr);
    EXPECT_EQ(log_initialize(u""), nullptr);
}

TEST_F(LogTest, UnopenableFileGivesNoHandle) {
    // The folders do not exist, and log_initialize is expected to fail rather than create them.
    kvtest::ScopedEnv bad("KVCONFIG_LOG_FILE", store.Dir().File("no/such/folder/x.log").c_str());
    EXPECT_EQ(log_initialize(u"KV_CONFIGD"), nullptr);
    // LogW reports nothing here; the test passes if the call simply returns.
    LogW(1, 1, u"k", u"v");  // quietly nothing
}

}  // namespace
