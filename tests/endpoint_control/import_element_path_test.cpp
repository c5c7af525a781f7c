// Recognising tags: a pattern formed from element names is searched for in the session's
// current element path without regard to letter case.
#include <string>

#include <gtest/gtest.h>

#include "session/call_session.h"
#include "session/element_path.h"

namespace {

using kv::MatchElementPath;
using kv::MatchElementPathEnd;

class ElementPathMatch : public ::testing::Test {
protected:
    // The offsets expected below count from this text: endpoint_control's backslash is at 23, that
    // of alerts at 40 and that of notify_server at 47.
    void SetUp() override {
        kv::Session().elementPath =
            u"\\tallowin_configuration\\endpoint_control\\alerts\\notify_server";
    }
    void TearDown() override { kv::Session().elementPath.reset(); }
    // Points into the session's own string, so it must be fetched again after the path is assigned
    // and not called while the path is reset.
    const char16_t* Path() const { return kv::Session().elementPath->c_str(); }
};

TEST_F(ElementPathMatch, PatternsAreFoundAsSubstringsWithoutRegardToCase) {
    struct Case {
        const char16_t* format;
        const char16_t* a;
        const char16_t* b;
        int at;  // -1: not found
    };
    // A pattern may end in the middle of a name, so \notify matches at 47. It must start at a
    // backslash, so \server fails, because an underscore precedes "server". Names must be
    // adjacent: alerts stands between endpoint_control and notify_server.
    const Case kCases[] = {
        {u"\\%s", u"alerts", nullptr, 40},
        {u"\\%s\\%s", u"ALERTS", u"Notify_Server", 40},
        {u"\\%s\\%s", u"tallowin_configuration", u"endpoint_control", 0},
        {u"\\%s", u"notify", nullptr, 47},
        {u"\\%s", u"server", nullptr, -1},
        {u"\\%s\\%s", u"endpoint_control", u"notify_server", -1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a)));
        const char16_t* found = MatchElementPath(c.format, c.a, c.b);
        if (c.at < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, Path() + c.at);
    }
}

TEST_F(ElementPathMatch, TheEndTestTakesOnlyTheWholeTail) {
    EXPECT_EQ(MatchElementPathEnd(u"\\%s", u"NOTIFY_SERVER"), Path() + 47);
    EXPECT_EQ(MatchElementPathEnd(u"\\%s\\%s", u"alerts", u"notify_server"), Path() + 40);
    EXPECT_EQ(MatchElementPathEnd(u"\\%s", u"notify"), nullptr);
    EXPECT_EQ(MatchElementPathEnd(u"\\%s", u"alerts"), nullptr);
    // Longer than the whole path, so there is no tail of that length to compare with.
    const std::u16string longer(200, u'x');
    EXPECT_EQ(MatchElementPathEnd(u"\\%s", longer.c_str()), nullptr);
}

TEST_F(ElementPathMatch, PatternsLongerThanTheStackBufferAreSearchedToo) {
    const std::u16string name(1000, u'q');
    kv::Session().elementPath = u"\\tallowin_configuration\\" + name + u"\\leaf";
    // The long name follows the 23 characters of \tallowin_configuration.
    EXPECT_EQ(MatchElementPath(u"\\%s\\%s", name.c_str(), u"leaf"), Path() + 23);
    EXPECT_EQ(MatchElementPathEnd(u"\\%s\\%s", name.c_str(), u"leaf"), Path() + 23);
    EXPECT_EQ(MatchElementPath(u"\\%s\\%s", name.c_str(), u"other"), nullptr);
}

TEST_F(ElementPathMatch, NothingMatchesWithoutAPath) {
    // A path that is not set and an empty one are separate states, and both must give null.
    kv::Session().elementPath.reset();
    EXPECT_EQ(MatchElementPath(u"\\%s", u"alerts"), nullptr);
    EXPECT_EQ(MatchElementPathEnd(u"\\%s", u"alerts"), nullptr);
    kv::Session().elementPath = u"";
    EXPECT_EQ(MatchElementPath(u"\\%s", u"alerts"), nullptr);
    EXPECT_EQ(MatchElementPath(nullptr), nullptr);
}

}  // namespace
