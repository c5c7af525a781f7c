// The exported export calls as a caller sees them: results, the password slot around the call,
// and calls from several threads at once.
#include <tinyxml.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/export_test_support.h"
#include "kvconfigd.h"
#include "regtree/protected_value.h"
#include "regtree/registry.h"
#include "session/call_session.h"
#include "support/session_password.h"

namespace {

using namespace exporttest;
using kvtest::SessionPasswordIsWiped;
using kvtest::U16;
using kvtest::U8;

const char16_t kToken[] = u"cloud-token-81f2";

class ExportCall : public kvtest::StoreTest {
protected:
    // Starts with an empty password slot, one installed component and a client token in the
    // registry. That token is what the tests look for in the exported file, protected or absent.
    void SetUp() override {
        kv::Session().installerExport = 0;
        kv::Session().WipePassword();
        SetComponent(10, 1, 1);
        CreateKey(kEsnac);
        kv::WriteCloudClientValue(u"client_token", kToken);
    }
    void TearDown() override { kv::Session().WipePassword(); }

    // Only builds the path and creates no file, so a test that exports to it directly also covers
    // the creation of a new file.
    std::u16string Target(const std::string& name = "config.xml") const {
        return U16(store.Dir().File(name));
    }

    // The cloud_token of a file that holds one endpoint_control section; null when none.
    static const TiXmlElement* Token(TiXmlDocument& doc, const std::u16string& path) {
        EXPECT_TRUE(doc.LoadFile(U8(path))) << doc.ErrorDesc();
        // The path starts below the root because an export that creates its file makes
        // endpoint_control the root itself. The element returned lives in doc.
        return Find(doc.RootElement(), "skyhold/cloud_token");
    }
};

TEST_F(ExportCall, ResultsAndThePasswordSlotAfterwards) {
    struct Case {
        const char* label;
        bool installed;
        std::u16string path;
        bool nullPath;
        int32_t expected;
    };
    // A missing folder or a null path gives -1, while a component that is not installed still
    // counts as success with 0.
    const Case cases[] = {
        {"written", true, Target(), false, 0},
        {"folder missing", true, Target("missing/config.xml"), false, -1},
        {"null path", true, u"", true, -1},
        {"component not installed", false, Target("other.xml"), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SetComponent(10, c.installed ? 1 : 0, 1);
        // A string object cannot stand for a null pointer, hence the separate flag: an empty path
        // would be a different input.
        const char16_t* path = c.nullPath ? nullptr : c.path.c_str();
        EXPECT_EQ(ExportToXml(path, u"ignored", u"secret password"), c.expected);
        // Checked after failures as well as successes, since the slot must be empty on every way
        // out of the call.
        EXPECT_TRUE(SessionPasswordIsWiped());
    }
}

TEST_F(ExportCall, ThePasswordIsCutTo127Characters) {
    std::u16string password;
    // Neighbouring letters differ and the text is longer than the limit, so a cut at another
    // length yields another password.
    for (int i = 0; i < 200; ++i)
        password.push_back(static_cast<char16_t>(u'a' + i % 26));
    ASSERT_EQ(ExportToXml(Target().c_str(), nullptr, password.c_str()), 0);
    TiXmlDocument doc;
    const TiXmlElement* token = Token(doc, Target());
    ASSERT_NE(token, nullptr);

    // The two checks pin the limit from both sides: the first 127 characters decode the token and
    // the first 126 do not. If the cut came earlier, both prefixes would shrink to the same
    // password and the second check would fail.
    kv::Session().FillPassword(password.substr(0, 127).c_str());
    EXPECT_EQ(kv::DecodeProtectedText(U16(Text(token)), kv::Session().PasswordText()), kToken);
    kv::Session().FillPassword(password.substr(0, 126).c_str());
    EXPECT_NE(kv::DecodeProtectedText(U16(Text(token)), kv::Session().PasswordText()), kToken);
}

TEST_F(ExportCall, ANullPasswordAfterARealOneProtectsNothing) {
    // With a root already in the file, both exports add their section as its child, and the two
    // can be compared side by side.
    kvtest::WriteFileBytes(U8(Target()), "<tallowin_configuration></tallowin_configuration>");
    ASSERT_EQ(ExportToXml(Target().c_str(), nullptr, u"first"), 0);
    ASSERT_EQ(ExportToXml(Target().c_str(), nullptr, nullptr), 0);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(U8(Target())));
    const auto sections = ChildElements(doc.RootElement());
    ASSERT_EQ(sections.size(), 2u);
    // The first section has the token, protected under its password. The second call has no
    // password, so the element is left out rather than written in plain text, which the last check
    // confirms for the whole file.
    EXPECT_NE(Find(sections[0], "skyhold/cloud_token"), nullptr);
    EXPECT_EQ(Find(sections[1], "skyhold/cloud_token"), nullptr);
    EXPECT_EQ(kvtest::ReadFileBytes(U8(Target())).find(U8(kToken)), std::string::npos);
}

TEST_F(ExportCall, PLRListLeavesThePasswordSlotAlone) {
    // Unlike ExportToXml, this call takes no password and must keep what the slot holds, whether
    // it succeeds or fails.
    kv::Session().FillPassword(u"held by the caller");
    EXPECT_EQ(ExportPLRList(Target("plr.xml").c_str(), u"a;b"), 0);
    EXPECT_EQ(kv::Session().Password(), u"held by the caller");
    EXPECT_EQ(ExportPLRList(Target("missing/plr.xml").c_str(), u"a;b"), -1);
    EXPECT_EQ(ExportPLRList(nullptr, u"a;b"), -1);
    EXPECT_EQ(kv::Session().Password(), u"held by the caller");
}

TEST_F(ExportCall, ANullListIsAnEmptyOne) {
    ASSERT_EQ(ExportPLRList(Target("plr.xml").c_str(), nullptr), 0);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(U8(Target("plr.xml"))));
    // A file created by ExportPLRList has endpoint_control below its root, so the path starts one
    // level higher than in Token. The list element is written even when it has no content.
    const TiXmlElement* list = Find(doc.RootElement(), "endpoint_control/plr_list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Text(list), "");
}

TEST_F(ExportCall, CallsFromSeveralThreadsRunOneAfterAnother) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    // The filler 99 is not a result these tests expect of the call, so a slot that no thread wrote
    // fails the check for 0.
    std::vector<int32_t> results(kThreads * kRounds, 99);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it. Each thread writes
        // its own stretch of results, for example index 13 for thread 2 in round 3, so the vector
        // needs no lock.
        threads.emplace_back([this, t, &results] {
            const std::u16string path = Target("thread" + std::to_string(t) + ".xml");
            const std::u16string plr = Target("plr" + std::to_string(t) + ".xml");
            for (int r = 0; r < kRounds; ++r) {
                results[t * kRounds + r] = ExportToXml(path.c_str(), nullptr, u"pw");
                // Mixes in the call that leaves the password slot alone, between exports that fill
                // and wipe it.
                ExportPLRList(plr.c_str(), u"x;y");
            }
        });
    }
    // Joining comes before any result or file is read, and before the locals used by the threads
    // go away.
    for (std::thread& thread : threads)
        thread.join();
    for (int32_t result : results)
        EXPECT_EQ(result, 0);
    for (int t = 0; t < kThreads; ++t) {
        // The first export made the file hold one section; each later one added a section to
        // the root that the first one created.
        TiXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(store.Dir().File("thread" + std::to_string(t) + ".xml")));
        const TiXmlElement* root = doc.RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->Value(), "endpoint_control");
        // The root is itself the first section, so the count starts at 1; four more children make
        // the five rounds.
        int sections = 1;
        for (const TiXmlElement* child : ChildElements(root))
            sections += std::string(child->Value()) == "endpoint_control";
        EXPECT_EQ(sections, kRounds);
        const TiXmlElement* token = Find(root, "skyhold/cloud_token");
        ASSERT_NE(token, nullptr);
        // All threads shared one password slot. Had one call wiped it during another, the token
        // would be missing or would not decode with this password.
        kv::Session().FillPassword(u"pw");
        EXPECT_EQ(kv::DecodeProtectedText(U16(Text(token)), kv::Session().PasswordText()), kToken);
        kv::Session().WipePassword();
    }
    EXPECT_TRUE(SessionPasswordIsWiped());
}

}  // namespace
