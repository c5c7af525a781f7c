// Loading a configuration file and walking it: which elements reach the import and in which
// order, the root attributes of gateway and installer imports, and the files that do not load.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "schema/config_file_text.h"
#include "document/import_harness.h"
#include "support/env_setting.h"

namespace {

using importtest::Dword;
using importtest::kEsnac;
using importtest::Section;
using importtest::String;
using importtest::Tag;
using importtest::ValueExists;

// Across these tests the result of an import is 0 when the file was loaded and walked, even if
// nothing in it applied, and 2 when it was refused as a whole. The registry and the log therefore
// have to be checked as well to see what an import did.
class ConfigWalk : public importtest::ImportTest {};

TEST_F(ConfigWalk, AnElementWhoseFirstChildIsTextIsALeaf) {
    // alerts begins with a text, so its member is never visited.
    ASSERT_EQ(Import(Section("<alerts>note<notify_server>1</notify_server></alerts>")).result, 0);
    EXPECT_FALSE(ValueExists(kEsnac, u"notify_server"));
    // group_tag begins with a comment: it has no text and is walked into (nothing there), so
    // it reaches the import without text and removes the value.
    importtest::SetString(kEsnac, u"group_tag", u"old");
    // The value set beforehand tells removal from neglect: an element that was merely skipped
    // would leave "old" in place.
    ASSERT_EQ(Import(Section("<group_tag><!-- set by hand -->Finance</group_tag>")).result, 0);
    EXPECT_FALSE(ValueExists(kEsnac, u"group_tag"));
    // A CDATA section is a text.
    ASSERT_EQ(Import(Section("<group_tag><![CDATA[A & B]]></group_tag>")).result, 0);
    // The ampersand needs no escaping inside CDATA and reaches the registry as it stands.
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"A & B");
}

// The second root overwrites group_tag but does not mention vdom, which keeps the value of the
// first. A later root therefore adds to the earlier ones and does not reset the section.
TEST_F(ConfigWalk, EveryTopLevelElementIsWalkedInOrder) {
    const std::string first = "<tallowin_configuration><endpoint_control>" +
                              Tag("group_tag", "first") + Tag("vdom", "one") +
                              "</endpoint_control></tallowin_configuration>";
    const std::string second = "<tallowin_configuration><endpoint_control>" +
                               Tag("group_tag", "second") +
                               "</endpoint_control></tallowin_configuration>";
    // XML proper allows one root element; a stricter parser would refuse this file instead of
    // walking both.
    ASSERT_EQ(Import("<?xml version=\"1.0\"?>\n<!-- two roots -->\n" + first + second).result, 0);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"second");
    EXPECT_EQ(String(kEsnac, u"vdom"), u"one");
}

TEST_F(ConfigWalk, TheSectionIsFoundBelowAnyRootAndInAnyLetterCase) {
    struct Case {
        const char* label;
        std::string file;
        bool applied;
    };
    const Case kCases[] = {
        {"inside a wrapper element",
         "<export><tallowin_configuration><endpoint_control>" + Tag("group_tag", "w") +
             "</endpoint_control></tallowin_configuration></export>",
         true},
        {"letter case of the names",
         "<Tallowin_Configuration><ENDPOINT_CONTROL>" + Tag("group_tag", "w") +
             "</ENDPOINT_CONTROL></Tallowin_Configuration>",
         true},
        {"another root",
         "<other><endpoint_control>" + Tag("group_tag", "w") + "</endpoint_control></other>",
         false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        // The cases share one registry and one log. Without this clearing, the value stored by an
        // earlier case would make the last one look applied, and an old message could be taken for
        // a new one.
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        kvtest::WriteFileBytes(store.LogPath(), "");
        // A file without the section still counts as a successful import; the log message is what
        // tells the difference.
        ASSERT_EQ(Import(c.file).result, 0);
        EXPECT_EQ(ValueExists(kEsnac, u"group_tag"), c.applied);
        // Both sides are truth values: the message has to be missing when the section was applied
        // and present when it was not.
        EXPECT_EQ(
            Log().find("The vexlodan module configuration was not found.") == std::string::npos,
            c.applied);
        // The path is state of the walk kept in the session, so it has to be gone when the import
        // returns, whether or not the section was found.
        EXPECT_FALSE(kv::Session().elementPath.has_value());
    }
}

TEST_F(ConfigWalk, FilesThatDoNotLoadChangeNothing) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    // The first case relies on Section() producing more than 150 characters; from a shorter text,
    // substr would return the complete file, which loads.
    const Case kCases[] = {
        {"cut off inside the section", importtest::Section(Tag("group_tag", "x")).substr(0, 150)},
        {"mismatched end tag",
         "<tallowin_configuration><endpoint_control><group_tag>x</vdom></endpoint_control>"
         "</tallowin_configuration>"},
        {"empty file", ""},
        {"white space only", "  \n\t\n"},
        {"a text, no element", "tallowin_configuration"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Import(c.bytes).result, 2);
        // The key itself must not exist, so a file that fails to load is turned down before
        // anything is written, even if its beginning was in order.
        EXPECT_FALSE(importtest::KeyExists(kEsnac));
        EXPECT_FALSE(kv::Session().elementPath.has_value());
    }
    EXPECT_EQ(importtest::ImportPath(store.Dir().File("missing.xml")).result, 2);
    // A directory given as the file ends with the same result as a path that does not exist.
    EXPECT_EQ(importtest::ImportPath(store.Dir().Path()).result, 2);
}

TEST_F(ConfigWalk, FilesOverTheSizeSettingAreRefusedUnparsed) {
    // A good section padded by a comment to the size given.
    const std::string head = Section(Tag("group_tag", "padded"));
    auto padded = [&head](size_t size) {
        // The 7 is the length of the comment's two marks, four characters and three, so the whole
        // comes to exactly the size asked for. The size must be at least the section's length plus
        // 7, or the unsigned subtraction wraps around.
        return head + "<!--" + std::string(size - head.size() - 7, 'p') + "-->";
    };
    for (const char* setting : {"1", "3"}) {
        kvtest::ScopedEnv limit("KVCONFIG_MAX_FILE_MB", setting);
        // The shift turns MiB into bytes: "3" becomes 3145728.
        const size_t bytes = static_cast<size_t>(std::atoi(setting)) << 20;
        // The limit is inclusive: with the setting "1" a file of 1048576 bytes loads, and one byte
        // more is refused.
        ASSERT_EQ(Import(padded(bytes)).result, 0) << setting;
        EXPECT_EQ(String(kEsnac, u"group_tag"), u"padded");
        // The key from the accepted import has to go first, or the check that the refused file
        // wrote nothing could not hold.
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        EXPECT_EQ(Import(padded(bytes + 1)).result, 2) << setting;
        EXPECT_FALSE(importtest::KeyExists(kEsnac));
    }
}

TEST_F(ConfigWalk, TheSizeSettingFallsBackToItsDefaultAndStopsAtItsCap) {
    struct Case {
        const char* setting;  // null: unset
        size_t mib;
    };
    // A setting has to be a whole number above zero to count; "12x" is not read as 12 but gives
    // the default. Numbers above the cap give the cap, even one too long for 64 bits, which must
    // not wrap around to a small limit.
    const Case kCases[] = {
        {nullptr, kv::kDefaultMaxConfigFileMiB},
        {"", kv::kDefaultMaxConfigFileMiB},
        {"0", kv::kDefaultMaxConfigFileMiB},
        {"12x", kv::kDefaultMaxConfigFileMiB},
        {"-5", kv::kDefaultMaxConfigFileMiB},
        {"1", 1},
        {"300", 300},
        {"511", kv::kMaxConfigFileMiBCap},
        {"512", kv::kMaxConfigFileMiBCap},
        {"99999999999999999999999", kv::kMaxConfigFileMiBCap},
    };
    for (const Case& c : kCases) {
        kvtest::ScopedEnv limit("KVCONFIG_MAX_FILE_MB", c.setting);
        // Streaming a null character pointer is undefined, so the unset case needs a word of its
        // own for the failure message.
        EXPECT_EQ(kv::MaxConfigFileBytes(), c.mib << 20) << (c.setting ? c.setting : "unset");
    }
}

TEST_F(ConfigWalk, ElementPathsBeyond4096CharactersAreNotImported) {
    // \tallowin_configuration\endpoint_control\<name>\group_tag, counted in the UTF-16 units
    // of the path that the import searches, whatever the letters' length in UTF-8.
    const size_t fixed =
        std::string("\\tallowin_configuration\\endpoint_control\\\\group_tag").size();
    const size_t room = 4096 - fixed;
    struct Letter {
        const char* label;
        std::string utf8;
        size_t units;
    };
    const Letter kLetters[] = {
        {"ASCII", "n", 1},
        {"two-byte letter", "\xD0\x96", 1},
        {"three-byte letter", "\xE2\x82\xAC", 1},
        {"four-byte letter, two units", "\xF0\x9F\x94\x92", 2},
    };
    for (const Letter& letter : kLetters) {
        SCOPED_TRACE(letter.label);
        std::string longest;
        // For the letter of two units this gives 2022 letters, 4044 units, and the line after the
        // loop adds one 'n' for the odd unit. That name has 8089 bytes in UTF-8, so a limit
        // counted in bytes would refuse it.
        for (size_t i = 0; i < room / letter.units; ++i)
            longest += letter.utf8;
        longest += std::string(room % letter.units, 'n');
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        ASSERT_EQ(Import(Section(Tag(longest, Tag("group_tag", "long")))).result, 0);
        // The path is now exactly 4096 units long and is accepted. The value arrives although its
        // parent is an element with a made-up name.
        EXPECT_EQ(String(kEsnac, u"group_tag"), u"long");
        reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kEsnac);
        kvtest::WriteFileBytes(store.LogPath(), "");
        // One more 'n' makes 4097 units. The whole file is refused, not just the element with the
        // long path, so the key cleared above must not come back.
        EXPECT_EQ(Import(Section(Tag(longest + "n", Tag("group_tag", "longer")))).result, 2);
        EXPECT_FALSE(importtest::KeyExists(kEsnac));
        EXPECT_NE(Log().find("has element paths longer than 4096 characters"), std::string::npos);
    }
}

TEST_F(ConfigWalk, LineEndsAndEncodingsAreReadAsTheParserReadsThem) {
    // CR LF and a byte-order mark; the text of a UTF-8 name survives.
    std::string file = "\xEF\xBB\xBF" + Section(Tag("group_tag",
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e"));
    std::string crlf;
    for (char c : file) {
        if (c == '\n')
            crlf += '\r';
        // Every byte is copied, with a CR put in front of each LF, so the file keeps its content
        // and its byte-order mark and just the line ends change.
        crlf += c;
    }
    ASSERT_EQ(Import(crlf).result, 0);
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"Gr\u00fc\u00dfe");

    // Inside CDATA, where the parser keeps every byte: each CR LF and each lone CR is one LF,
    // the first line end anywhere in the file.
    struct Case {
        const char* label;
        std::string text;
        std::u16string expected;
    };
    // A CR and an LF form one line end in that order only. "CR CR LF" is thus a lone CR followed
    // by a pair, two line ends, and "LF CR" is two as well.
    const Case kCases[] = {
        {"CR LF", "a\r\nb", u"a\nb"},        {"lone CR", "a\rb", u"a\nb"},
        {"CR CR LF", "a\r\r\nb", u"a\n\nb"}, {"LF CR", "a\n\rb", u"a\n\nb"},
        {"CR at the end", "ab\r", u"ab\n"},
    };
    for (const Case& c : kCases) {
        ASSERT_EQ(Import(Section(Tag("group_tag", "<![CDATA[" + c.text + "]]>"))).result, 0)
            << c.label;
        EXPECT_EQ(String(kEsnac, u"group_tag"), c.expected) << c.label;
    }
}

// ---- the root attributes ----

const char16_t kPolicy[] = u"B\u00fcro S\u00fcd \u2013 Standard";

TEST_F(ConfigWalk, PolicyNameFollowsTheImportMode) {
    struct Case {
        const char* label;
        uint8_t gateway;
        uint8_t gatewayIp;
        uint8_t installer;
        bool withPolicy;
        std::u16string expected;  // empty: deleted
    };
    // A plain import leaves the stored name alone even if the file has one. With a gateway import
    // a missing attribute deletes the name, unless the gateway address flag is set too; then the
    // earlier name stays.
    const Case kCases[] = {
        {"plain, attribute ignored", 0, 0, 0, true, u"Earlier"},
        {"gateway", 1, 0, 0, true, kPolicy},
        {"installer", 0, 0, 1, true, kPolicy},
        {"gateway, no attribute", 1, 0, 0, false, u""},
        {"gateway address, no attribute", 1, 1, 0, false, u"Earlier"},
        {"gateway address", 1, 1, 0, true, kPolicy},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        importtest::ResetSession();
        // Each case starts from a stored name, so that kept, replaced and deleted are three
        // different outcomes. The reset before it keeps one case's import flags from reaching the
        // next.
        importtest::SetString(kEsnac, u"policy_name", u"Earlier");
        kv::CallSession& session = kv::Session();
        session.gatewayImport = c.gateway;
        session.gatewayIpImport = c.gatewayIp;
        session.installerImport = c.installer;
        const std::string attribute = c.withPolicy ? "policy=\"B\xC3\xBCro S\xC3\xBC"
                                                     "d \xE2\x80\x93 Standard\""
                                                   : "";
        ASSERT_EQ(Import(Section(Tag("group_tag", "g"), attribute)).result, 0);
        // An empty expectation means that the value is gone, not that it holds an empty text, so
        // its existence is checked.
        if (c.expected.empty())
            EXPECT_FALSE(ValueExists(kEsnac, u"policy_name"));
        else
            EXPECT_EQ(String(kEsnac, u"policy_name"), c.expected);
    }
}

TEST_F(ConfigWalk, GatewayImportRecordsThePolicyName) {
    // The name is stored into an existing endpoint-control key only (as on an installed client).
    importtest::Key(kEsnac, true);
    kv::Session().gatewayImport = 1;
    ASSERT_EQ(importtest::ImportPath(importtest::FixturePath("gateway_policy.xml")).result, 0);
    EXPECT_EQ(String(kEsnac, u"policy_name"), kPolicy);
    // The log is searched as bytes: the name that the registry holds as UTF-16 appears there in
    // UTF-8, with two bytes for each umlaut and three for the dash.
    EXPECT_NE(Log().find("policyname"), std::string::npos);
    EXPECT_NE(Log().find("B\xC3\xBCro S\xC3\xBC"
                         "d \xE2\x80\x93 Standard"),
              std::string::npos);
}

TEST_F(ConfigWalk, GeneratorVersionDecidesTheNewerFileFlag) {
    struct Case {
        const char* generatedBy;
        bool newer;
    };
    const Case kCases[] = {
        {"EMS 6.2.2.0", true},  {"EMS 7.0.0.0", true},  {"EMS 6.3.0.0", true},
        {"EMS 6.2.10.1", true}, {"EMSx6.2.2.0", true},  {"EMS  6.2.2.0", true},
        {"EMS 6.2.1.9", false}, {"EMS 6.1.9.0", false}, {"EMS 6.2.2", false},
        {"EMS 6.2.2.x", false}, {"6.2.2.0", false},     {"EMS", false},
        {"EMS 5.9.9.9", false}, {"EMS -1.0.0.0", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.generatedBy);
        // The flag lives in the session, so without the reset a newer version in one case would
        // still show in the next.
        importtest::ResetSession();
        kv::Session().gatewayImport = 1;
        const std::string attribute = std::string("generatedby=\"") + c.generatedBy + "\"";
        ASSERT_EQ(Import(Section(Tag("group_tag", "g"), attribute)).result, 0);
        EXPECT_EQ(kv::Session().newerFile, c.newer ? 1u : 0u);
    }
    // A plain import does not read the attribute at all.
    importtest::ResetSession();
    // Version 9 would set the flag in a gateway import, so the 0 below comes from the import mode
    // alone.
    ASSERT_EQ(Import(Section(Tag("group_tag", "g"), "generatedby=\"EMS 9.0.0.0\"")).result, 0);
    EXPECT_EQ(kv::Session().newerFile, 0u);
}

TEST_F(ConfigWalk, FilesOfNewerGeneratorsKeepTheOnNetLists) {
    importtest::SetString(kEsnac, u"SUBNET0", u"172.16.0.0/12");
    // The installer mode reads the generator version as the gateway mode does; without one of them
    // the flag would stay 0 and the list would not be protected by it.
    kv::Session().installerImport = 1;
    ASSERT_EQ(importtest::ImportPath(importtest::FixturePath("gateway_policy.xml")).result, 0);
    EXPECT_EQ(kv::Session().newerFile, 1u);
    EXPECT_EQ(String(kEsnac, u"SUBNET0"), u"172.16.0.0/12");
    // The other settings of the file are imported.
    EXPECT_EQ(String(kEsnac, u"group_tag"), u"Au\u00dfendienst");
    // These two values show that the file was really imported, so the subnet above was kept on
    // purpose and not because nothing was applied.
    EXPECT_EQ(Dword(kEsnac, u"local_subnets_only"), 1u);
}

}  // namespace
