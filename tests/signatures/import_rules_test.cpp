// The import of the nac rules into KV_ESNAC\Sig: the registry layout of process, file and
// registry rules, the deletion of the old rules of a kind, numbering across imports.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "endpoint_control/lists_registry_view.h"
#include "endpoint_control/pending_values.h"
#include "signatures/signature_import.h"
#include "support/scratch_store.h"

namespace {

using liststest::Below;
using Values = std::map<std::u16string, std::u16string>;

// Each process rule has a numbered subkey here, while file and registry rules are numbered values
// directly in their own keys.
const std::u16string kProcessKey = Below(u"Sig\\Process");
const std::u16string kFileKey = Below(u"Sig\\File");
const std::u16string kRegKey = Below(u"Sig\\Reg");

// Runs both halves of an import: the walk hands over each element, the import collects values in
// RuleList, and applying that list writes them to the registry.
void ImportNac(const std::string& nacChildren) {
    liststest::WalkFragment(
        "<nac>" + nacChildren + "</nac>",
        [](const TiXmlElement& element, const std::u16string&, const std::u16string& text) {
            // The list is applied as soon as the import reports true, in the middle of the walk,
            // so rules of one group can be in the registry before the next group is reached.
            if (kv::ImportSignatureRules(element, text))
                kv::ApplyPendingValues(u"KV_ESNAC", kv::RuleList());
        });
}

// Subkeys count from 0, while the signature values inside them count from 1.
std::u16string ProcessSubkey(int n) {
    return kProcessKey + u"\\" + kvtest::U16(std::to_string(n));
}

// Old entries are placed at a low number and a high one. New rules would overwrite subkey 0 and
// value 1 anyway; only subkey 5 and value 9 show whether the old rules were really deleted.
class RuleImportTest : public kvtest::StoreTest {
protected:
    void SetUp() override {
        // The counters live in the session and go on from one import to the next, so a test that
        // expects subkey 0 has to begin from a reset state.
        liststest::ResetImportState();
        // Rules of an earlier configuration, to be replaced.
        liststest::SetString(ProcessSubkey(0), u"id", u"OLD");
        liststest::SetString(ProcessSubkey(5), u"id", u"OLD5");
        liststest::SetString(kFileKey, u"1", u"C:\\old*F0");
        liststest::SetString(kFileKey, u"9", u"C:\\old9*F9");
        liststest::SetString(kRegKey, u"1", u"HKEY_LOCAL_MACHINE\\OLD\\\\\\\\\\R0");
    }
    // Leaves no counters or pending rules behind for tests that run later in the same process.
    void TearDown() override { liststest::ResetImportState(); }
};

// D1 and D2 are not 64-digit digests: the import stores a signature's text as it stands and does
// not check it.
const char* const kEditorProcess =
    "<processes><process id=\"P1\" name=\"Editor\" rule=\"ABSENT\">"
    "<signature name=\"notepad.exe\">D1</signature>"
    "<signature name=\"wordpad.exe\">D2</signature>"
    "</process></processes>";

TEST_F(RuleImportTest, ProcessRuleReplacesTheOldProcessRules) {
    ImportNac(kEditorProcess);
    // Subkey 5 is gone, so the old rules were deleted and not merely overwritten.
    EXPECT_EQ(liststest::Subkeys(kProcessKey), std::vector<std::u16string>{u"0"});
    EXPECT_EQ(liststest::Values(ProcessSubkey(0)), (Values{{u"1", u"notepad.exe*D1"},
                                                           {u"2", u"wordpad.exe*D2"},
                                                           {u"id", u"P1"},
                                                           {u"name", u"Editor"},
                                                           {u"rule", u"absent"}}));
    // Applying the list empties it, so the next group starts with no leftovers.
    EXPECT_TRUE(kv::RuleList().empty());
    // The process counter holds the next free subkey number. The signature counter is back at 0,
    // so the next process numbers its signatures from 1 again.
    EXPECT_EQ(kv::Session().processCounter, 1u);
    EXPECT_EQ(kv::Session().signatureCounter, 0u);
}

// P1 has no rule attribute and is stored as present. The signature without text keeps its star,
// giving "c.exe*".
TEST_F(RuleImportTest, EachProcessGetsTheNextSubkeyAndNumbersItsSignaturesFromOne) {
    ImportNac(
        "<processes>"
        "<process id=\"P1\"><signature name=\"a.exe\">A</signature></process>"
        "<process id=\"P2\" rule=\"present\"><signature name=\"b.exe\">B</signature>"
        "<signature name=\"c.exe\"/></process>"
        "</processes>");
    EXPECT_EQ(liststest::Values(ProcessSubkey(0)),
              (Values{{u"1", u"a.exe*A"}, {u"id", u"P1"}, {u"rule", u"present"}}));
    EXPECT_EQ(
        liststest::Values(ProcessSubkey(1)),
        (Values{{u"1", u"b.exe*B"}, {u"2", u"c.exe*"}, {u"id", u"P2"}, {u"rule", u"present"}}));
    EXPECT_FALSE(liststest::KeyExists(ProcessSubkey(5)));
}

TEST_F(RuleImportTest, ProcessAttributesAndUnusableSignatures) {
    // "absent " with its trailing blank is not trimmed and so counts as present. A skipped
    // signature uses up no number: ok.exe is third in the file but gets "1". The non-ASCII literal
    // is split before the f because a hexadecimal escape would take that letter as one more digit.
    const struct {
        const char* label;
        const char* process;
        Values expected;
    } cases[] = {
        {"rule letter case",
         "<process id=\"X\" rule=\"AbSeNt\"/>",
         {{u"id", u"X"}, {u"rule", u"absent"}}},
        {"any other rule is present",
         "<process id=\"X\" rule=\"absent \"/>",
         {{u"id", u"X"}, {u"rule", u"present"}}},
        {"no attributes", "<process/>", {{u"rule", u"present"}}},
        // An empty text deletes a value when the rule list is applied: nothing is stored.
        {"empty attributes store nothing", "<process id=\"\" name=\"\"/>", {{u"rule", u"present"}}},
        {"signature without a usable name passed over",
         "<process id=\"X\"><signature>T0</signature><signature name=\"\">T1</signature>"
         "<signature name=\"ok.exe\">T2</signature></process>",
         {{u"1", u"ok.exe*T2"}, {u"id", u"X"}, {u"rule", u"present"}}},
        {"non-ASCII letters kept",
         "<process id=\"Pr\xC3\xBC"
         "f-\xD0\x96\" name=\"\xE7\xB7\xA8\"/>",
         {{u"id", u"Pr\u00FCf-\u0416"}, {u"name", u"\u7DE8"}, {u"rule", u"present"}}},
        {"other children of a process write no rule of their own",
         "<process id=\"X\"><signature name=\"s.exe\">S</signature><note name=\"n\"/>"
         "</process>",
         {{u"1", u"s.exe*S"}, {u"id", u"X"}, {u"rule", u"present"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Restarts the numbering, so each case finds its rule in subkey 0.
        liststest::ResetImportState();
        ImportNac(std::string("<processes>") + c.process + "</processes>");
        EXPECT_EQ(liststest::Subkeys(kProcessKey), std::vector<std::u16string>{u"0"});
        EXPECT_EQ(liststest::Values(ProcessSubkey(0)), c.expected);
    }
}

// A file rule is stored as path, star, identifier; a registry rule as path, five backslashes,
// identifier. A registry path that already ends in a backslash therefore shows six in a row.
TEST_F(RuleImportTest, FileAndRegistryRulesReplaceTheirValues) {
    ImportNac(
        "<files><path id=\"F1\">C:\\a.txt</path><path id=\"F2\"><![CDATA[C:\\b.txt]]></path>"
        "<path id=\"F3\"/><path>C:\\no-id.txt</path><path id=\"\">C:\\empty-id.txt</path></files>"
        "<registry><path id=\"R1\">HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\</path>"
        "<path id=\"R2\">HKEY_LOCAL_MACHINE\\SOFTWARE\\B</path></registry>");
    // F3 has no text and one path has no id attribute, so both are passed over without using a
    // number. An id that is present but empty is kept, and that rule becomes value "3" with
    // nothing after the star.
    EXPECT_EQ(
        liststest::Values(kFileKey),
        (Values{{u"1", u"C:\\a.txt*F1"}, {u"2", u"C:\\b.txt*F2"}, {u"3", u"C:\\empty-id.txt*"}}));
    EXPECT_EQ(liststest::Values(kRegKey),
              (Values{{u"1", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\\\\\\\\\\\R1"},
                      {u"2", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\B\\\\\\\\\\R2"}}));
    // Process rules were not in the file: they stay as they were.
    EXPECT_EQ(liststest::String(ProcessSubkey(5), u"id"), u"OLD5");
}

// The group element alone is enough to delete the old rules of its kind, and the whole key goes,
// not just its values. A registry path without text adds nothing that would bring its key back.
TEST_F(RuleImportTest, AGroupWithoutUsableRulesStillDeletesTheOldOnes) {
    ImportNac("<processes/><files/><registry><path id=\"R\"/></registry>");
    EXPECT_FALSE(liststest::KeyExists(kProcessKey));
    EXPECT_FALSE(liststest::KeyExists(kFileKey));
    EXPECT_FALSE(liststest::KeyExists(kRegKey));
    EXPECT_EQ(kv::Session().fileCounter, 0u);
}

// The old rules of a kind are deleted once in a process, not at each import. The second import
// therefore adds to the first: subkey 1 beside 0, and file values 3 and 4 beside 1 and 2.
TEST_F(RuleImportTest, NumberingGoesOnAcrossImportsInOneProcess) {
    const std::string nac = std::string(kEditorProcess) +
                            "<files><path id=\"F1\">C:\\a.txt</path>"
                            "<path id=\"F2\">C:\\b.txt</path></files>";
    ImportNac(nac);
    ImportNac(nac);
    EXPECT_EQ(liststest::Subkeys(kProcessKey), (std::vector<std::u16string>{u"0", u"1"}));
    EXPECT_EQ(liststest::Values(ProcessSubkey(1)), liststest::Values(ProcessSubkey(0)));
    EXPECT_EQ(liststest::Values(kFileKey), (Values{{u"1", u"C:\\a.txt*F1"},
                                                   {u"2", u"C:\\b.txt*F2"},
                                                   {u"3", u"C:\\a.txt*F1"},
                                                   {u"4", u"C:\\b.txt*F2"}}));
    // An empty group later in the process deletes nothing any more.
    ImportNac("<files/>");
    // In a fresh state the same empty group would have removed the key.
    EXPECT_EQ(liststest::Values(kFileKey).size(), 4u);
}

// The limit here counts UTF-16 units, while the export's limit counts UTF-8 bytes.
TEST_F(RuleImportTest, AttributesAreCutAt259WholeCharacters) {
    const std::string emoji = "\xF0\x9F\x94\x92";  // one character, two UTF-16 units
    const std::u16string emoji16 = u"\U0001F512";
    // 257 letters and a pair make 259 units and fit. With 258 letters the pair would end at 260,
    // so it is dropped whole, and the text after it is not moved up into the free unit.
    const struct {
        const char* label;
        std::string id;
        std::u16string stored;
    } cases[] = {
        {"300 letters", std::string(300, 'x'), std::u16string(259, u'x')},
        {"exactly 259", std::string(259, 'y'), std::u16string(259, u'y')},
        {"pair across the cut dropped whole", std::string(258, 'z') + emoji + "tail",
         std::u16string(258, u'z')},
        {"pair inside the cut kept", std::string(257, 'w') + emoji + "tail",
         std::u16string(257, u'w') + emoji16},
        {"multi-byte letters count as one", std::string("\xC3\xA9") + std::string(300, 'e'),
         u"\u00E9" + std::u16string(258, u'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        liststest::ResetImportState();
        // The same text goes into all four attributes, so each of them is shown to be cut.
        ImportNac("<processes><process id=\"" + c.id + "\" name=\"" + c.id +
                  "\"><signature name=\"" + c.id +
                  "\">D</signature></process></processes>"
                  "<files><path id=\"" +
                  c.id + "\">C:\\f</path></files>");
        EXPECT_EQ(liststest::String(ProcessSubkey(0), u"id"), c.stored);
        EXPECT_EQ(liststest::String(ProcessSubkey(0), u"name"), c.stored);
        // The star and the text are added after the cut, so the stored value may be longer than
        // 259 units.
        EXPECT_EQ(liststest::String(ProcessSubkey(0), u"1"), c.stored + u"*D");
        EXPECT_EQ(liststest::String(kFileKey, u"1"), u"C:\\f*" + c.stored);
    }
}

// Each rule makes KV_ESNAC\Sig even before its values are written; a call remembers that it
// made it, and the next call makes it again.
TEST_F(RuleImportTest, EachCallMakesTheSigKeyForItsRules) {
    const std::u16string sigKey = Below(u"Sig");
    for (const char* group :
         {kEditorProcess, "<files><path id=\"F\">C:\\f</path></files>",
          "<registry><path id=\"R\">HKEY_LOCAL_MACHINE\\K\\</path></registry>"}) {
        SCOPED_TRACE(group);
        // The second round checks that what the first call remembered about the key does not carry
        // over.
        for (int call = 0; call < 2; ++call) {
            // Begins a new call as far as the session is concerned. The key is deleted next, so a
            // call that still believed it existed would not make it again.
            kv::Session().ForgetCallFacts();
            SHDeleteKeyW(HKEY_LOCAL_MACHINE, sigKey.c_str());
            liststest::WalkFragment(
                std::string("<nac>") + group + "</nac>",
                [](const TiXmlElement& element, const std::u16string&, const std::u16string& text) {
                    // The result is ignored and nothing is applied, so the key can only come from
                    // the import step itself.
                    kv::ImportSignatureRules(element, text);
                });
            EXPECT_TRUE(liststest::KeyExists(sigKey)) << "call " << call;
            // The collected rules were never applied; they are dropped so that they do not pile up
            // for the next round.
            kv::RuleList().clear();
        }
    }
}

// Two ways to be outside: an unknown group within nac, and a files group without nac around it.
// Neither may trigger the deletion.
TEST_F(RuleImportTest, ElementsOutsideTheRuleGroupsChangeNothing) {
    ImportNac("<other><path id=\"X\">C:\\x</path></other>");
    liststest::WalkFragment(
        "<files><path id=\"F\">C:\\outside-nac</path></files>",
        [](const TiXmlElement& element, const std::u16string&, const std::u16string& text) {
            if (kv::ImportSignatureRules(element, text))
                kv::ApplyPendingValues(u"KV_ESNAC", kv::RuleList());
        });
    // Value 9 and subkey 0 come from SetUp, so finding them unchanged shows that nothing was
    // deleted or overwritten.
    EXPECT_EQ(liststest::String(kFileKey, u"9"), u"C:\\old9*F9");
    EXPECT_EQ(liststest::String(ProcessSubkey(0), u"id"), u"OLD");
    EXPECT_TRUE(kv::RuleList().empty());
}

}  // namespace
