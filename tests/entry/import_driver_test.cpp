// ImportFromXml from end to end: its result, the change notice after the commit, the thread's
// last error, the three registry subtrees, the password slot, and files nested too deeply.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "../../platform/utilsdll/src/cipher.h"
#include "document/import_harness.h"
#include "regtree/protected_value.h"

namespace {

using importtest::Dword;
using importtest::FixturePath;
using importtest::ImportPath;
using importtest::kEsnac;
using importtest::KeyExists;
using importtest::NoticeListener;
using importtest::Section;
using importtest::String;
using importtest::Tag;
using importtest::ValueExists;

constexpr uint32_t kNoticeMessage = 32977;

// The import runs inside the test process, so its notice must carry the Windows session of this
// process.
uint32_t ThisSession() {
    DWORD session = 0;
    EXPECT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    return session;
}

class ImportDriver : public importtest::ImportTest {};

TEST_F(ImportDriver, EachSuccessfulImportPostsOneNotice) {
    NoticeListener listener(store);
    // The listener has to be bound before the first import, or the notices would have nowhere to
    // arrive.
    ASSERT_TRUE(listener.Bound());
    ASSERT_EQ(ImportPath(FixturePath("full_section.xml")).result, 0);
    ASSERT_EQ(Import(Section(Tag("group_tag", "g"))).result, 0);
    // Drain hands over what has arrived so far and empties the queue, so the second call further
    // down sees only the later notices.
    std::vector<importtest::Notice> notices = listener.Drain();
    ASSERT_EQ(notices.size(), 2u);
    for (const importtest::Notice& notice : notices) {
        EXPECT_EQ(notice.message, kNoticeMessage);
        EXPECT_EQ(notice.code, 8u);
        EXPECT_EQ(notice.session, ThisSession());
        EXPECT_EQ(notice.argument, 0u);
        EXPECT_EQ(notice.number, 0u);
    }

    // Once the gateway-import flag is on, every import reports a gateway configuration.
    kv::Session().gatewayImport = 1;
    ASSERT_EQ(Import(Section(Tag("group_tag", "g"))).result, 0);
    ASSERT_EQ(Import(Section(Tag("group_tag", "h"))).result, 0);
    notices = listener.Drain();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].code, 26u);
    EXPECT_EQ(notices[1].code, 26u);
}

TEST_F(ImportDriver, AFileThatIsNotWellFormedChangesNothingAndIsNotAnnounced) {
    NoticeListener listener(store);
    ASSERT_TRUE(listener.Bound());
    const importtest::Outcome outcome = ImportPath(FixturePath("not_well_formed.xml"));
    EXPECT_EQ(outcome.result, 2);
    EXPECT_EQ(outcome.lastError, 0u);
    // The registry key is not even created, so the refusal comes before anything is written.
    EXPECT_FALSE(KeyExists(kEsnac));
    EXPECT_TRUE(listener.Drain().empty());
    EXPECT_TRUE(kv::SectionList().empty());

    // A missing file and a null path give the same result 2 as a file that does not parse, and
    // they are not announced either.
    EXPECT_EQ(ImportPath(store.Dir().File("does-not-exist.xml")).result, 2);
    EXPECT_EQ(ImportFromXml(nullptr, nullptr, nullptr, nullptr), 2);
    EXPECT_TRUE(listener.Drain().empty());
}

TEST_F(ImportDriver, TheLogNamesWhereTheParserGaveUpAsTheParserCountsIt) {
    // Tabs and multi-byte letters before the fault move the column as the parser counts them.
    const std::string kFiles[] = {
        Section(Tag("group_tag", "a") + "\n\t<alerts>\n\t\t<x>\xC3\xA9\xC3\xA9</y>"),
        "<?xml version=\"1.0\" ?>\r\n<tallowin_configuration>\r\n  <a b='1' c=>\r\n",
        Section(Tag("group_tag", "a") + "\n    <b x='1'\n       y='2' / >"),
    };
    for (const std::string& file : kFiles) {
        const std::string path = store.Dir().File("faulty.xml");
        kvtest::WriteFileBytes(path, file);
        // The expected position comes from a separate parse with TinyXML instead of fixed numbers.
        // The row must be greater than 1, so that a position stuck at the first row cannot pass.
        TiXmlDocument parsed(path);
        ASSERT_FALSE(parsed.LoadFile()) << file;
        ASSERT_GT(parsed.ErrorRow(), 1) << file;
        // The log is emptied for each sample, so a position found in it belongs to the import that
        // follows.
        kvtest::WriteFileBytes(store.LogPath(), "");
        EXPECT_EQ(ImportPath(path).result, 2) << file;
        const std::string place = "at row " + std::to_string(parsed.ErrorRow()) + ", column " +
                                  std::to_string(parsed.ErrorCol());
        EXPECT_NE(Log().find(place), std::string::npos)
            << file << "\nwant " << place << "\nlog " << Log();
    }
}

TEST_F(ImportDriver, AFileWithoutTheSectionIsAppliedAsEmptyAndAnnounced) {
    NoticeListener listener(store);
    ASSERT_TRUE(listener.Bound());
    const importtest::Outcome outcome = ImportPath(FixturePath("no_endpoint_control.xml"));
    // A missing section is no failure: the result is 0 and the notice goes out, and only the log
    // tells the difference.
    EXPECT_EQ(outcome.result, 0);
    EXPECT_EQ(outcome.lastError, 0u);
    EXPECT_NE(Log().find("The vexlodan module configuration was not found."), std::string::npos);
    EXPECT_FALSE(ValueExists(kEsnac, u"group_tag"));
    const std::vector<importtest::Notice> notices = listener.Drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].code, 8u);
    // The section's own files do not write that line.
    kvtest::WriteFileBytes(store.LogPath(), "");
    ASSERT_EQ(ImportPath(FixturePath("full_section.xml")).result, 0);
    EXPECT_EQ(Log().find("module configuration was not found"), std::string::npos);
}

TEST_F(ImportDriver, LastErrorReportsInvalidSettingsAndNothingElse) {
    // The mark 1234 has no meaning of its own. Reading it back shows that the call left the last
    // error untouched, on success and on a failed load; a starting value of 0 could not tell
    // untouched from reset.
    KvSetLastError(1234);
    ASSERT_EQ(ImportFromXml(kvtest::U16(FixturePath("full_section.xml")).c_str(), nullptr, nullptr,
                            nullptr),
              0);
    EXPECT_EQ(KvGetLastError(), 1234u);
    KvSetLastError(1234);
    ASSERT_EQ(
        ImportFromXml(kvtest::U16(store.Dir().File("none.xml")).c_str(), nullptr, nullptr, nullptr),
        2);
    EXPECT_EQ(KvGetLastError(), 1234u);

    // An invalid setting does not fail the import. The result stays 0 and only the last error
    // reports it.
    const importtest::Outcome invalid = Import(Section(Tag("enabled", "on")));
    EXPECT_EQ(invalid.result, 0);
    EXPECT_EQ(invalid.lastError, 87u);
    // The flag stays for the process: a later failed load reports it too.
    EXPECT_EQ(ImportPath(store.Dir().File("none.xml")).lastError, 87u);
}

TEST_F(ImportDriver, TheSubtreesOfTheFileReplaceTheirKeysWhole) {
    const std::u16string authUsers = std::u16string(kEsnac) + u"\\auth_users";
    const std::u16string certificates = std::u16string(kEsnac) + u"\\mgscert_list";
    const std::u16string hosts = std::u16string(kEsnac) + u"\\Host_Verification";
    // Leaves old values at the top of auth_users and in a nested key, plus one in each of the
    // other two trees, to show what is replaced and what is kept.
    importtest::SetString(authUsers, u"former", u"gone");
    importtest::SetString(authUsers + u"\\groups\\old", u"x", u"gone");
    importtest::SetString(certificates, u"kept", u"certificate");
    importtest::SetString(hosts, u"kept", u"host");

    // A file without any subtree leaves all three alone.
    ASSERT_EQ(Import(Section(Tag("group_tag", "g"))).result, 0);
    EXPECT_EQ(String(authUsers, u"former"), u"gone");

    // An empty key attribute means the subtree's own key, and a path means a key below it. Type 1
    // is a string and type 4 a DWORD, whose "-1" is stored as 0xFFFFFFFF.
    const std::string tree =
        "<auth_users>"
        "<value key=\"\" name=\"admin\" type=\"1\" data=\"Administrator\"/>"
        "<value key=\"groups\\finance\" name=\"count\" type=\"4\" data=\"-1\"/>"
        "</auth_users>";
    ASSERT_EQ(Import(Section(tree)).result, 0);
    // The tree is replaced, not merged: groups\old is gone although the file also writes below
    // groups. The two trees that the file does not mention keep their values.
    EXPECT_FALSE(ValueExists(authUsers, u"former"));
    EXPECT_FALSE(KeyExists(authUsers + u"\\groups\\old"));
    EXPECT_EQ(String(authUsers, u"admin"), u"Administrator");
    EXPECT_EQ(Dword(authUsers + u"\\groups\\finance", u"count"), 0xFFFFFFFFu);
    EXPECT_EQ(String(certificates, u"kept"), u"certificate");
    EXPECT_EQ(String(hosts, u"kept"), u"host");
}

TEST_F(ImportDriver, ProtectedSubtreeValuesNeedTheCallersPassword) {
    const std::u16string hosts = std::u16string(kEsnac) + u"\\Host_Verification";
    importtest::SetString(hosts, u"former", u"value");
    std::string secret;
    // The password contains a non-ASCII letter, so protecting and importing must turn it into
    // bytes in the same way.
    ASSERT_TRUE(kv::ProtectRegistryString(u"s3cret-host-key", u"pw-\u00e4", secret));
    const std::string tree =
        "<Host_Verification><value key=\"\" name=\"key\" type=\"1\" enc=\"1\" "
        "data=\"" +
        secret + "\"/></Host_Verification>";

    // Without the password the tree cannot be read and the key stays as it was.
    ASSERT_EQ(Import(Section(tree)).result, 0);
    EXPECT_EQ(String(hosts, u"former"), u"value");
    EXPECT_FALSE(ValueExists(hosts, u"key"));

    // With the right password the tree is replaced, and the value is stored encrypted in the
    // registry, not as plain text.
    ASSERT_EQ(Import(Section(tree), u"pw-\u00e4").result, 0);
    EXPECT_FALSE(ValueExists(hosts, u"former"));
    EXPECT_EQ(String(hosts, u"key"), u"s3cret-host-key");
    EXPECT_TRUE(importtest::Encrypted(hosts, u"key"));
}

TEST_F(ImportDriver, ThePasswordsKeyIsDerivedWhileTheFileLoadsWhenTheFileHasProtectedTexts) {
    // Passwords no other test uses: the library keeps derived keys for the process.
    struct Case {
        const char* what;
        std::string xml;
        const char16_t* password;
        int32_t result;
        // How far the library's derivation counter must move during this one import.
        uint64_t derivations;
    };
    // The order of the cases matters: the third expects 0 only because the second has already
    // derived and cached the key for the same password.
    const Case cases[] = {
        {"no protected text: nothing derived", Section(Tag("group_tag", "g")), u"ahead-\u00e4-1", 0,
         0},
        // Nothing in the file decrypts the text: only the derivation started at the load counts.
        {"a protected text of an unknown element", Section(Tag("no_such_setting", "EncX 00")),
         u"ahead-\u00e4-2", 0, 1},
        {"the same password again: from the cache", Section(Tag("no_such_setting", "EncX 00")),
         u"ahead-\u00e4-2", 0, 0},
        // Started before the parse refused the file, and finished before the call returned.
        {"a file that does not parse", "<tallowin_configuration>EncX 00<a></b>", u"ahead-\u00e4-3",
         2, 1},
        {"no password", Section(Tag("no_such_setting", "EncX 00")), nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counter runs for the whole process and includes earlier tests, so only the
        // difference across the call is compared.
        const uint64_t before = utilsdll::PasswordKeyDerivations();
        EXPECT_EQ(Import(c.xml, c.password).result, c.result);
        EXPECT_EQ(utilsdll::PasswordKeyDerivations() - before, c.derivations);
    }
}

TEST_F(ImportDriver, ThePasswordSlotIsWipedAfterEveryImport) {
    // Looks at every character of the array, since a slot with only its first character cleared
    // would read as empty while still holding the rest of the password.
    auto slotIsClear = [] {
        for (char16_t c : kv::Session().SessionPassword) {
            if (c != u'\0')
                return false;
        }
        return true;
    };
    ASSERT_EQ(Import(Section(Tag("group_tag", "g")), u"a password").result, 0);
    EXPECT_TRUE(slotIsClear());
    // The password must also be wiped when the call gives up at the parse.
    ASSERT_EQ(ImportPath(FixturePath("not_well_formed.xml"), u"a password").result, 2);
    EXPECT_TRUE(slotIsClear());
    // The call must not leave a log handle behind in the session either.
    EXPECT_EQ(kv::Session().LogHandle, nullptr);
}

// ---- nesting ----

// A section whose group_tag stands at the given element level (the root is level 1).
std::string NestedSection(size_t level) {
    std::string open;
    std::string close;
    for (size_t i = 3; i < level; ++i) {
        open += "<group>";
        close = "</group>" + close;
    }
    return "<tallowin_configuration><endpoint_control>" + open + Tag("group_tag", "deep") + close +
           "</endpoint_control></tallowin_configuration>";
}

TEST_F(ImportDriver, FilesNestedDeeperThan256LevelsAreRefusedUnparsed) {
    NoticeListener listener(store);
    ASSERT_TRUE(listener.Bound());
    // Exactly 256 levels is still accepted, and the setting is found through all the nested
    // groups.
    ASSERT_EQ(Import(NestedSection(256)).result, 0);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"deep");
    EXPECT_EQ(listener.Drain().size(), 1u);

    // Removes what the accepted import wrote, so that a missing key after the next one proves that
    // the refused file changed nothing.
    reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
    // One level more is refused with the same result as a file that does not parse, without a
    // notice. The log line tells the two apart.
    EXPECT_EQ(Import(NestedSection(257)).result, 2);
    EXPECT_FALSE(KeyExists(kEsnac));
    EXPECT_TRUE(listener.Drain().empty());
    EXPECT_NE(Log().find("nests elements deeper than 256 levels"), std::string::npos);
}

TEST_F(ImportDriver, ADeeplyNestedFileDoesNotBringTheLibraryDown) {
    // Far deeper than any stack holds, once plainly and once hidden from a reader that takes
    // "</a>" at face value (the parser reads it as part of a character reference).
    const size_t levels = 200000;
    std::string plain;
    std::string hidden;
    for (size_t i = 0; i < levels; ++i) {
        plain += "<a>";
        // A reader that trusts the "</a>" sees each element closed at once and counts a flat file,
        // while for the parser the depth grows with every round.
        hidden += "<a>&#x</a>x1;";
    }
    const std::string prefix = "<tallowin_configuration><endpoint_control>";
    // Both texts leave their elements open, so a result of 2 fits them in any case. What matters
    // is that the call returns instead of exhausting the stack.
    EXPECT_EQ(Import(prefix + plain).result, 2);
    EXPECT_EQ(Import(prefix + hidden).result, 2);
    EXPECT_FALSE(KeyExists(kEsnac));
}

}  // namespace
