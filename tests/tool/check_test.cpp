// check: each file of a table gives exactly its lines and exit status, in every import mode and
// with no, the right and a wrong password; what check says of a file agrees with what the import
// then does with it; and check writes nothing, not even a registry store.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_store.h"
#include "tool_process.h"

namespace kvtest {
namespace {

// Runs check on fixture files and on files written on the spot, and compares its findings and exit
// status with expected ones. Cases builds the main table; the rows for findings.xml get their
// lines from Findings, which merges the lines common to all modes with those of one mode.
// CheckTest writes a right and a wrong password file, and Args puts the chosen one in front of a
// command. The last test has no expected texts: it runs check and then the matching import on the
// same file and requires that the two agree.
const std::string kFixtures = std::string(KV_TEST_FIXTURES) + "/";
// These strings are initialised in the order they stand in, so kFixtures must stay above the ones
// that append to it.
const std::string kClean = kFixtures + "check/clean.xml";
const std::string kFindings = kFixtures + "check/findings.xml";
const std::string kExamples = kFixtures + "../../examples/";

// Which password file Args passes on: none at all, the one that decodes the fixtures' protected
// texts, or one that does not.
enum class Password { kNone, kRight, kWrong };

// One run of check and all it must print. Status 0 means no errors, though there may be warnings;
// 3 means errors in a file that loads; 2 means a file that the import does not load.
struct CheckCase {
    std::string file;
    const char* mode;  // null: no --mode
    Password password;
    int status;
    // An entry begins with ":" because the test puts the path directly before it. An empty list
    // means that nothing at all may be printed.
    std::vector<std::string> lines;  // each after "FILE"
};

// The lines of findings.xml that every mode shares.
std::vector<std::string> SharedFindings() {
    // Kept in line order, because the output is compared as one text. Besides the fault, a message
    // states the value that the import ends up with: "3 minutes" keeps its leading number and
    // gives 3, "10" fills only the probe and leaves 5 for the other, and "01" counts as not shown,
    // which the reversed setting stores as disable_balloon = 1.
    return {
        ":4: error: <enabled> \"yes\" is not 1 or 0: imported as enabled = 0, and the import "
        "reports an "
        "invalid value (last error 87)",
        ":5: warning: <enable_dns_cache> \"true\" is not 1 or 0: imported as enable_dns_cache = 0",
        ":6: warning: <show_bubble_notifications> \"01\" is not 1 or 0: imported as "
        "disable_balloon = 1",
        ":7: error: <socket_connect_timeouts> \"10\" is not two numbers PROBE:KEEPALIVE: imported "
        "as "
        "connect_timeout_probe = 10, connect_timeout_ka = 5",
        ":8: error: <invalid_cert_action> \"block\" is not deny, allow or warn: imported as "
        "invalid_mgs_cert_action = 0",
        ":10: error: <alert_threshold> \"3 minutes\" is not a number: imported as alert_threshold "
        "= 3",
        ":12: warning: <edr_collector> \"on\" is not 1 or 0: imported as 0 (off)",
        ":13: warning: <enable_dem> \"\" is not 1 or 0: imported as 0 (off)",
    };
}

// Expected in the gateway, gateway-ip and installer rows. A plain import does not look at the
// root's attributes, so its row passes false for generator.
const char kGeneratedBy[] =
    ":2: note: generatedby \"TWC 7.0.0.0\" names version 6.2.2 or later: the on-net lists "
    "(onnet_addresses, onnet_mac_addresses) are not imported";
const char kUnknown[] =
    ":19: warning: <enable_firewall> is not a setting the import knows: ignored (see: kvconfig "
    "explain, the elements the import knows)";
// Stands on the last line with a finding, so it comes at the end of the list, and only where the
// row gives no password.
const char kNoPassword[] =
    ":21: error: <cloud_token> holds a protected text (EncX) and no password was given: imported "
    "as "
    "it stands, undecoded";

// The findings of findings.xml in one mode: the generator line first where the root's
// attributes count, then the shared lines, then the mode's own, in line order.
std::vector<std::string> Findings(bool generator, std::vector<std::string> own,
                                  Password password = Password::kNone) {
    std::vector<std::string> lines;
    if (generator)
        lines.push_back(kGeneratedBy);
    for (const std::string& line : SharedFindings())
        lines.push_back(line);
    // own was passed by value, so its strings can be moved out without touching the caller's list.
    for (std::string& line : own)
        lines.push_back(std::move(line));
    lines.push_back(kUnknown);
    // The right password decodes the token and leaves no finding. A wrong one has a wording of its
    // own, which the clean.xml row spells out, so callers here use kNone or kRight.
    if (password == Password::kNone)
        lines.push_back(kNoPassword);
    return lines;
}

std::vector<CheckCase> Cases() {
    // Begins with a blank because it is appended straight after the element's name in angle
    // brackets.
    const std::string hidden = " \"no\" is not 1 or 0: imported as 0 (the tab is hidden)";
    // The four findings.xml rows differ in the settings that count in a mode. display_vpn is
    // reported in plain and gateway-ip, local_subnets_only in plain and gateway. An installer
    // import uses both, so of these lines only the hidden sandbox tab remains. Where the parser
    // gives an exact place for bad XML, the line has a column too, as in ":5:25:".
    return {
        {kClean, nullptr, Password::kRight, 0, {}},
        {kClean, "installer", Password::kRight, 0, {}},
        {kClean,
         "gateway",
         Password::kNone,
         3,
         {":17: error: <cloud_token> holds a protected text (EncX) and no password was given: "
          "imported "
          "as it stands, undecoded"}},
        {kClean,
         nullptr,
         Password::kWrong,
         3,
         {":17: error: <cloud_token> holds a protected text (EncX) that does not decode with the "
          "password: imported as it stands, undecoded"}},
        {kFindings, nullptr, Password::kNone, 3,
         Findings(
             false,
             {":15: warning: <display_vpn> only counts in gateway and installer imports: ignored "
              "in a "
              "plain import",
              ":16: warning: <display_sandbox> only counts in gateway and installer imports: "
              "ignored "
              "in a plain import",
              ":18: warning: <local_subnets_only> only counts in gateway-ip and installer imports: "
              "ignored in a plain import"})},
        {kFindings, "gateway", Password::kRight, 3,
         Findings(
             true,
             {":16: warning: <display_sandbox>" + hidden,
              ":18: warning: <local_subnets_only> only counts in gateway-ip and installer imports: "
              "ignored in a gateway import"},
             Password::kRight)},
        {kFindings, "gateway-ip", Password::kNone, 3,
         Findings(
             true,
             {":15: warning: <display_vpn> only counts in gateway and installer imports: a "
              "gateway-ip "
              "import writes no tab value",
              ":16: warning: <display_sandbox> only counts in gateway and installer imports: a "
              "gateway-ip import writes no tab value"})},
        {kFindings, "installer", Password::kNone, 3,
         Findings(true, {":16: warning: <display_sandbox>" + hidden})},
        {kFixtures + "import/no_endpoint_control.xml",
         nullptr,
         Password::kNone,
         0,
         {":2: warning: no endpoint_control section: the import changes no setting"}},
        {kFixtures + "check/mismatched_end_tag.xml",
         "gateway",
         Password::kNone,
         2,
         {":5:25: error: not well-formed XML (Error reading end tag.); the import does not "
          "load it"}},
        // The parser gives no place for this one: the element it was reading is named.
        {kFixtures + "import/not_well_formed.xml",
         nullptr,
         Password::kNone,
         2,
         {":12: error: not well-formed XML (Error reading Element value.) in <notify_server>, "
          "which "
          "begins here; the import does not load it"}},
        {kFixtures + "check/missing.xml",
         nullptr,
         Password::kRight,
         2,
         {": error: does not exist; the import does not load it"}},
    };
}

class CheckTest : public StoreTest {
protected:
    void SetUp() override {
        // Both files are written for each test, whichever it uses. The password in this one must
        // match the fixtures and the shipped example; if they are encoded again with another, the
        // rows with kRight start to report undecoded texts.
        right = store.Dir().File("right");
        WriteFileBytes(right, "example-password\n");
        wrong = store.Dir().File("wrong");
        WriteFileBytes(wrong, "not-the-password\n");
    }
    std::vector<std::string> Args(Password password, std::vector<std::string> words) const {
        std::vector<std::string> args;
        // For kNone the option is left out entirely instead of naming an empty file, so that check
        // takes its "no password was given" path.
        if (password != Password::kNone)
            args = {"--password-file", password == Password::kRight ? right : wrong};
        // The option is global and has to stand before the command, so the words are appended
        // after it.
        args.insert(args.end(), words.begin(), words.end());
        return args;
    }

    // Paths of the password files, not the passwords themselves.
    std::string right;
    std::string wrong;
};

TEST_F(CheckTest, EachFileGivesItsLinesAndStatus) {
    for (const CheckCase& c : Cases()) {
        // A row with a null mode gets no --mode at all, which tests the default as well as the
        // plain import's findings.
        std::vector<std::string> words = {"check", c.file};
        if (c.mode != nullptr)
            words = {"check", "--mode", c.mode, c.file};
        // All rows run inside one test, so a failure needs the file and mode to show which row it
        // belongs to.
        SCOPED_TRACE(c.file + " --mode " + (c.mode != nullptr ? c.mode : "(none)"));
        ToolResult run = RunTool(Args(c.password, words));
        std::string expected;
        for (const std::string& line : c.lines)
            expected += c.file + line + "\n";
        // One comparison of the whole text: a finding that is missing, extra, reordered or changed
        // in its severity fails the row.
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Findings are results and belong on stdout, even for a file that is missing or does not
        // parse.
        EXPECT_EQ(run.err, "");
    }
    // Nothing was written: not even the store that every other command opens first.
    EXPECT_FALSE(std::filesystem::exists(store.StorePath()));
    EXPECT_FALSE(std::filesystem::exists(store.LogPath()));
}

// Files the import refuses before parsing them.
TEST_F(CheckTest, FilesTheImportRefusesUnparsedAreNamedWithTheReason) {
    // The root, endpoint_control and 300 times <g> make 302 levels, above the limit of 256. No
    // element is closed, yet the expected message is about the depth, so the limit has to be
    // noticed before the broken XML.
    const std::string deep = store.Dir().File("deep.xml");
    std::string text = "<tallowin_configuration><endpoint_control>";
    for (int i = 0; i < 300; ++i)
        text += "<g>";
    WriteFileBytes(deep, text);
    const std::string wide = store.Dir().File("wide.xml");
    // The 300 attributes a0 to a299 have different names, since a repeated name would make the XML
    // invalid. The document is otherwise well-formed and leaves the number of attributes as the
    // one reason to refuse it.
    text = "<tallowin_configuration><endpoint_control><group_tag";
    for (int i = 0; i < 300; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    WriteFileBytes(wide, text + ">x</group_tag></endpoint_control></tallowin_configuration>");
    struct Refused {
        std::string file;
        std::string line;
    };
    const Refused refused[] = {
        {deep,
         deep + ": error: nests elements deeper than 256 levels; the import does not load it\n"},
        {wide,
         wide + ": error: has an element with more than 256 attributes; the import does not load "
                "it\n"},
    };
    for (const Refused& r : refused) {
        ToolResult run = RunTool({"check", r.file});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, r.line);
        // The import names the same cause after its result line, where check names it.
        ToolResult import = RunTool({"import", r.file});
        EXPECT_EQ(import.status, 2);
        // Builds the import's message from check's line, so the reason is written once. The part
        // before " error: " is the path and its colon; skipping 7 characters from there drops "
        // error:" but keeps the blank; the length stops at "; the import". For the first file this
        // leaves "kvconfig: ", the path and ": nests elements deeper than 256 levels".
        EXPECT_EQ(import.err,
                  "kvconfig: " + r.line.substr(0, r.line.find(" error: ")) +
                      r.line.substr(r.line.find(" error: ") + 7,
                                    r.line.find("; the import") - r.line.find(" error: ") - 7) +
                      "\n");
    }
}

// Warnings alone pass unless --strict; errors fail in every mode; the shipped example is clean
// in every mode it is meant for.
TEST_F(CheckTest, StrictAlsoFailsOnWarningsAndTheExampleIsClean) {
    // Its single finding is a warning: "true" is not 1 or 0, so the setting is imported as 0.
    const std::string warnings = store.Dir().File("warnings.xml");
    WriteFileBytes(warnings,
                   "<tallowin_configuration><endpoint_control>\n"
                   "<enable_dns_cache>true</enable_dns_cache>\n"
                   "</endpoint_control></tallowin_configuration>\n");
    struct Case {
        std::string file;
        int status;
        int strict_status;
    };
    // --strict changes the result only where there are warnings and no errors, from 0 to 3. A file
    // with errors stays at 3, and one that does not load stays at 2.
    const Case cases[] = {
        {warnings, 0, 3},
        {kFindings, 3, 3},
        {kFixtures + "check/mismatched_end_tag.xml", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(RunTool({"check", c.file}).status, c.status);
        EXPECT_EQ(RunTool({"check", "--strict", c.file}).status, c.strict_status);
    }
    // Here "plain" is named outright, where the table above reaches the same mode by leaving the
    // option out.
    for (const char* mode : {"plain", "gateway", "gateway-ip", "installer"}) {
        SCOPED_TRACE(mode);
        ToolResult run = RunTool(Args(
            Password::kRight, {"check", "--mode", mode, kExamples + "tallowin_configuration.xml"}));
        EXPECT_EQ(run.status, 0) << run.out;
        // Looks for errors alone: status 0 allows warnings and notes, and the example may have
        // some in the modes that ignore a setting.
        EXPECT_EQ(run.out.find(": error: "), std::string::npos) << run.out;
    }
}

TEST_F(CheckTest, JsonHasOneObjectPerFinding) {
    const std::string file = store.Dir().File("two.xml");
    // The value holds quotes of its own and the message puts quotes around it, so the JSON must
    // escape both kinds: 3 "minutes" comes out with a backslash before each of four quotes. The
    // element lies inside <alerts>, and the object names the inner one.
    WriteFileBytes(file,
                   "<tallowin_configuration><endpoint_control>\n"
                   "<alerts><alert_threshold>3 \"minutes\"</alert_threshold></alerts>\n"
                   "<enable_firewall>1</enable_firewall>\n"
                   "</endpoint_control></tallowin_configuration>\n");
    ToolResult run = RunTool({"check", "--format", "json", file});
    EXPECT_EQ(run.status, 3);
    // Pins the layout as well as the content: one object per line, a comma after the first and
    // none after the last, and the line as a number, not a string.
    EXPECT_EQ(
        run.out,
        "[\n"
        "{\"file\": \"" +
            file +
            "\", \"line\": 2, \"severity\": \"error\", "
            "\"element\": \"alert_threshold\", \"message\": \"<alert_threshold> \\\"3 "
            "\\\"minutes\\\"\\\" is not a number: imported as alert_threshold = 3\"},\n"
            "{\"file\": \"" +
            file +
            "\", \"line\": 3, \"severity\": \"warning\", "
            "\"element\": \"enable_firewall\", \"message\": \"<enable_firewall> is not a "
            "setting the import knows: ignored (see: kvconfig explain, the elements the import "
            "knows)\"}\n"
            "]\n");
    ToolResult clean = RunTool(Args(Password::kRight, {"check", "--format", "json", kClean}));
    EXPECT_EQ(clean.status, 0);
    // With no findings the output is still a complete JSON array, so a reader need not treat empty
    // output specially.
    EXPECT_EQ(clean.out, "[]\n");
    ToolResult bad = RunTool({"check", "--format", "xml", kClean});
    EXPECT_EQ(bad.status, 64);
    EXPECT_NE(bad.err.find("kvconfig: --format is text or json, not xml\n"), std::string::npos);
}

// An element the import does not know points at the reference: the known element it was most
// likely meant to be, or the list of them.
TEST_F(CheckTest, AnUnknownElementNamesTheReference) {
    const std::string file = store.Dir().File("unknown.xml");
    WriteFileBytes(file,
                   "<tallowin_configuration>\n<endpoint_control>\n"
                   "<enable_dns_cach>1</enable_dns_cach>\n<colour>red</colour>\n"
                   "</endpoint_control>\n</tallowin_configuration>\n");
    ToolResult run = RunTool({"check", file});
    EXPECT_EQ(run.status, 0) << run.err;  // warnings alone
    EXPECT_EQ(run.out,
              file +
                  ":3: warning: <enable_dns_cach> is not a setting the import knows: ignored "
                  "(nearest: enable_dns_cache; see: kvconfig explain enable_dns_cache)\n" +
                  file +
                  ":4: warning: <colour> is not a setting the import knows: ignored (see: "
                  "kvconfig explain, the elements the import knows)\n");
}

TEST_F(CheckTest, AModeThatIsNoImportIsRefused) {
    // export is a command of the tool but no way of importing, so it is refused as a mode. The
    // empty stdout below shows that the file was not checked.
    ToolResult run = RunTool({"check", "--mode", "export", kClean});
    EXPECT_EQ(run.status, 64);
    EXPECT_NE(run.err.find("--mode is plain, gateway, gateway-ip or installer, not export"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

// What check says of a file is what the import then does: the files it says do not load are
// the ones the import returns 2 for, and the files where it reports the invalid value of
// enabled are the ones after whose import the last error is 87, in every mode.
TEST_F(CheckTest, AgreesWithTheImportOnEveryFixture) {
    std::vector<std::string> files;
    // Walks the subfolders too and takes each .xml file, including those that are malformed on
    // purpose, so a new fixture is compared without being listed here.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KV_TEST_FIXTURES))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path().string());
    files.push_back(kExamples + "tallowin_configuration.xml");
    // Pairs a mode of check with the command words that run the same import; the file's path is
    // added as the last word, which for op is its TEXT.
    struct Way {
        const char* mode;
        std::vector<std::string> import;
    };
    const Way ways[] = {
        {"plain", {"import"}},
        {"gateway", {"op", "plr_import"}},
        {"gateway-ip", {"op", "import_plrip_config"}},
        {"installer", {"op", "import_installer_config"}},
    };
    // The endpoint-control component is installed there, so that enabled is looked at.
    ASSERT_EQ(RunTool({"reg", "import", kExamples + "client_registry.reg"}).status, 0);
    for (const std::string& file : files) {
        for (const Way& way : ways) {
            SCOPED_TRACE(file + " --mode " + way.mode);
            ToolResult check = RunTool(Args(Password::kRight, {"check", "--mode", way.mode, file}));
            // A copy, so that the path is not added to the table's own words, which the next file
            // uses again.
            std::vector<std::string> words = way.import;
            words.push_back(file);
            ToolResult import = RunTool(Args(Password::kRight, words));
            // This result has no counterpart among check's statuses, so the comparisons further
            // down do not apply. What check must have done is report an error on an element and
            // name the protected text.
            if (import.status == 65) {
                // The import refused protected texts that check reports as errors.
                EXPECT_NE(check.out.find("error: <"), std::string::npos) << check.out;
                EXPECT_NE(check.out.find("holds a protected text (EncX)"), std::string::npos);
                continue;
            }
            // Comparing the two truth values tests both directions: check may not call a file
            // unloadable that the import loads, nor pass one that the import gives up on.
            EXPECT_EQ(check.status == 2, import.status == 2) << check.out << import.out;
            // The two sides word it differently, check in brackets within the finding for enabled
            // and the import in its result line, so each output is searched for its own form and
            // the answers compared.
            EXPECT_EQ(check.out.find("(last error 87)") != std::string::npos,
                      import.out.find("last error 87") != std::string::npos)
                << check.out << import.out;
            // Looks at check alone: its status is 0 exactly when no line carries the severity
            // error. A file with warnings and notes only must therefore give 0 here, as --strict
            // is not passed.
            EXPECT_EQ(check.status == 0, check.out.find(": error: ") == std::string::npos)
                << check.out;
        }
    }
}

}  // namespace
}  // namespace kvtest
