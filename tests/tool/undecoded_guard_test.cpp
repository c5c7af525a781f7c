// The guard: an import whose protected texts do not decode with the password (or with none)
// changes nothing and names each element; --allow-undecoded imports them as the library does.
// The elements it names are the ones check reports as errors.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registry_snapshot.h"
#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// These tests run the tool as a separate process on configuration files whose protected texts a
// wrong password cannot decode, and compare status, output and error text with exact expectations.
// The fixture fills a scratch store and writes two password files; a test then runs an import and,
// where the store matters, compares snapshots from before and after. A refusal means status 65,
// empty output and the expected error lines. The later tests build their own files, so the line
// numbers they expect follow from how the text is put together. The path is passed to the tool and
// expected back in the same spelling, "/../../" included.
const std::string kExamples = std::string(KV_TEST_FIXTURES) + "/../../examples/";
const std::string kConfiguration = kExamples + "tallowin_configuration.xml";

// The protected texts of the example that its imports decode, as the guard names them (in a
// batch, after where its line is).
std::string Refusal(const char* why, const std::string& where = "") {
    std::string lines;
    // Callers compare the whole error text, so these stand in the order the tool prints them. An
    // edit that moves lines in the example file must be followed here and in the list of the check
    // test.
    for (const char* element : {"64: cloud_token", "65: registration_password",
                                "101: registration_password", "113: registration_password"})
        lines += "kvconfig: " + where + kConfiguration + ":" + element +
                 " holds a protected text " + why + "; nothing was imported\n";
    return lines + "kvconfig: " + where + "--allow-undecoded imports them as they stand\n";
}

// Each test starts from a store that already holds the example client registry, so an import that
// changes something shows up against real content. A failed assertion in SetUp keeps the test body
// from running.
class UndecodedGuardTest : public StoreTest {
protected:
    void SetUp() override {
        ASSERT_EQ(RunTool({"reg", "import", kExamples + "client_registry.reg"}).status, 0);
        m_wrong = store.Dir().File("wrong");
        WriteFileBytes(m_wrong, "not-the-password\n");
        m_right = store.Dir().File("right");
        WriteFileBytes(m_right, "example-password\n");
    }
    // The software branch as one text, so that two states can be compared with a plain string
    // comparison.
    std::string Store() const { return Snapshot(HKEY_LOCAL_MACHINE, u"software"); }

    std::string m_wrong;
    std::string m_right;
};

TEST_F(UndecodedGuardTest, EveryImportIsRefusedBeforeItChangesAnything) {
    const std::string with_wrong = Refusal("that does not decode with the password");
    const std::string with_none = Refusal("and no password was given");
    const std::string in_batch =
        Refusal("that does not decode with the password", "standard input line 1: ");
    struct Case {
        std::vector<std::string> words;
        std::string input;
        // A reference, so the expected texts must be locals that outlive the table; two of them
        // serve several cases.
        const std::string& err;
    };
    const std::string batch = "import " + kConfiguration + "\n";
    const Case cases[] = {
        {{"--password-file", m_wrong, "import", kConfiguration}, "", with_wrong},
        {{"import", kConfiguration}, "", with_none},
        {{"--password-file", m_wrong, "op", "import_installer_config", kConfiguration},
         "",
         with_wrong},
        {{"--password-file", m_wrong, "op", "plr_import", kConfiguration}, "", with_wrong},
        {{"--password-file", m_wrong, "import", "--dry-run", kConfiguration}, "", with_wrong},
        {{"--password-file", m_wrong, "batch", "-"}, batch, in_batch},
    };
    // Taken once for all cases: a case that changed the store would make the later ones fail as
    // well.
    const std::string before = Store();
    for (const Case& c : cases) {
        // The word before the last tells most cases apart, such as "plr_import" or "--dry-run";
        // this needs at least two words in each case.
        SCOPED_TRACE(c.words[c.words.size() - 2]);
        ToolResult run = RunTool(c.words, c.input);
        EXPECT_EQ(run.status, 65);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(Store(), before);
    }
}

TEST_F(UndecodedGuardTest, AllowUndecodedImportsAsTheLibraryDoesAndTheRightPasswordPasses) {
    const std::string before = Store();
    ToolResult allowed =
        RunTool({"--password-file", m_wrong, "--allow-undecoded", "import", kConfiguration});
    EXPECT_EQ(allowed.status, 0) << allowed.err;
    EXPECT_EQ(allowed.out, "import: result 0, last error 0\n");
    EXPECT_EQ(allowed.err, "");
    // The import has to write something even though the texts stay undecoded; status 0 alone would
    // not show that.
    EXPECT_NE(Store(), before);

    ToolResult right = RunTool({"--password-file", m_right, "import", kConfiguration});
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.err, "");
}

TEST_F(UndecodedGuardTest, NamesTheElementsThatCheckReportsAsErrors) {
    // The wrong password makes check report the same four elements at the same lines as Refusal
    // lists. Only the start of each report is searched for, so the rest of its wording is left
    // open.
    ToolResult check = RunTool({"--password-file", m_wrong, "check", kConfiguration});
    EXPECT_EQ(check.status, 3);
    for (const char* line :
         {":64: error: <cloud_token>", ":65: error: <registration_password>",
          ":101: error: <registration_password>", ":113: error: <registration_password>"})
        EXPECT_NE(check.out.find(kConfiguration + line + " holds a protected text (EncX)"),
                  std::string::npos)
            << line << check.out;
}

// More than ten elements: ten lines and a count of the rest.
TEST_F(UndecodedGuardTest, NamesTenElementsAtMost) {
    std::string config = "<tallowin_configuration><endpoint_control>\n";
    for (int i = 0; i < 12; ++i)
        config += "<skyhold><cloud_token>EncX 00112233</cloud_token></skyhold>\n";
    config += "</endpoint_control></tallowin_configuration>\n";
    const std::string file = store.Dir().File("many.xml");
    WriteFileBytes(file, config);
    ToolResult run = RunTool({"--password-file", m_wrong, "import", file});
    EXPECT_EQ(run.status, 65);
    std::string expected;
    for (int line = 2; line < 12; ++line)
        expected += "kvconfig: " + file + ":" + std::to_string(line) +
                    ": cloud_token holds a protected text that does not decode with the "
                    "password; nothing was imported\n";
    expected += "kvconfig: " + file +
                ": 2 more protected texts do not decode\n"
                "kvconfig: --allow-undecoded imports them as they stand\n";
    EXPECT_EQ(run.err, expected);
}

// The guard reads most files without parsing them; the forms below make it parse, or not, and
// each must give what a parse gives: the same refusals on the same lines, the same line for a
// file without the section.
TEST_F(UndecodedGuardTest, EveryFormOfAFileGetsTheLinesOfItsParse) {
    const std::string section = "<tallowin_configuration>\n<endpoint_control>\n";
    const std::string end = "</endpoint_control>\n</tallowin_configuration>\n";
    const std::string token = "<skyhold><cloud_token>EncX 00112233</cloud_token></skyhold>\n";
    // Comment lines to past the first 64 KiB, then "Enc" to end those bytes exactly.
    std::string padding;
    int padding_lines = 0;
    // A padding line is 80 bytes. After the section's 44 bytes the loop stops at 818 lines, 65484
    // bytes in, which leaves 52 bytes up to 64 KiB.
    for (; section.size() + padding.size() < 64 * 1024 - 100; ++padding_lines)
        padding += "<!-- " + std::string(70, '-') + " -->\n";
    const std::string cut = "<skyhold><cloud_token>EncX 00112233</cloud_token></skyhold>\n";
    // The 25 is the length of "<skyhold><cloud_token>Enc". Of the 52 bytes left, 27 become spaces,
    // and the "X" is the first byte past 64 KiB.
    padding += std::string(64 * 1024 - section.size() - padding.size() - 25, ' ');
    ASSERT_EQ(section.size() + padding.size() + cut.find("X"), 64u * 1024);
    struct Case {
        const char* name;
        std::string text;
        std::vector<int> refused;  // the lines of the refusal
        // The default of -1 expects no such message at all, while 0 expects it without a line
        // number.
        int no_section = -1;       // the line of "no endpoint_control section" (0: none given)
        bool allow = false;        // --allow-undecoded
    };
    const int deep = 3 + padding_lines;
    // "&#69;" is the letter E, so that text reads EncX only once it is parsed. An XML declaration
    // on a line of its own moves the tokens down by one, hence 4 and 5 in the CDATA case. Where
    // the section is missing, the expected line is that of the root element.
    const Case cases[] = {
        {"plain", section + "<skyhold><cloud_token>plain</cloud_token></skyhold>\n" + end, {}},
        {"deep", section + padding + "\n" + token + end, {deep + 1}},
        {"cut by the first read", section + padding + cut + end, {deep}},
        {"a character reference",
         section + "<skyhold><cloud_token>&#69;ncX 00112233</cloud_token></skyhold>\n" + end,
         {3}},
        {"CDATA, a tab",
         "<?xml version=\"1.0\" ?>\n" + section +
             "<skyhold><cloud_token><![CDATA[EncX 00112233]]></cloud_token></skyhold>\n"
             "<skyhold><cloud_token>EncX\t00112233</cloud_token></skyhold>\n" +
             end,
         {4, 5}},
        {"the section after another element",
         "<tallowin_configuration><other/>\n<endpoint_control>\n" + token + end,
         {3}},
        {"the letters in a comment only", section + "<!-- EncX 00112233 -->\n" + end, {}},
        {"no section",
         "<?xml version=\"1.0\" ?>\n<!-- x -->\n<tallowin_configuration>\n"
         "<other/>\n</tallowin_configuration>\n",
         {},
         3},
        {"no section, undecoded allowed", "\n<tallowin_configuration/>\n", {}, 2, true},
        // The parser ends this declaration at the end of the file: the root is not read.
        {"a declaration that takes the rest", "<?xml version ?>\n" + section + end, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = store.Dir().File("form.xml");
        WriteFileBytes(file, c.text);
        std::vector<std::string> words = {"--password-file", m_wrong, "import", file};
        if (c.allow)
            words.insert(words.begin(), "--allow-undecoded");
        ToolResult run = RunTool(words);
        std::string err;
        for (int line : c.refused)
            err += "kvconfig: " + file + ":" + std::to_string(line) +
                   ": cloud_token holds a protected text that does not decode with the "
                   "password; nothing was imported\n";
        // The hint comes once, after all the refused lines, and only if there are any.
        if (!c.refused.empty())
            err += "kvconfig: --allow-undecoded imports them as they stand\n";
        if (c.no_section >= 0)
            err += "kvconfig: " + file +
                   (c.no_section > 0 ? ":" + std::to_string(c.no_section) : std::string()) +
                   ": no endpoint_control section: the import changes no setting\n";
        // Only refused texts make the import fail: a file without the section still ends with
        // status 0 and the usual result line, with its message on the error output.
        EXPECT_EQ(run.status, c.refused.empty() ? 0 : 65);
        EXPECT_EQ(run.out, c.refused.empty() ? "import: result 0, last error 0\n" : "");
        EXPECT_EQ(run.err, err);
    }
}

}  // namespace
}  // namespace kvtest
