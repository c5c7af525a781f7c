// explain: what the import and the export do with an element, from the tables they run on.
#include <string>

#include <gtest/gtest.h>

#include "tool_process.h"

namespace kvtest {
namespace {

// Runs explain once per case and compares its whole output with text kept here. The expected texts
// stand in for the tables, so changing an element's summary, default or note means changing its
// case too. No registry fixture is used: the tests in this group need only the tool's exit status,
// stdout and stderr. The other two tests cover names that match nothing, and the forms that list
// elements or give JSON.
TEST(ExplainTest, TellsWhatTheImportAndTheExportDoWithAnElement) {
    struct Case {
        const char* element;
        const char* text;
    };
    // The cases also cover the ways to name an element: its last name alone (enable_dns_cache),
    // its path under the root (endpoint_control/skyhold/cloud_token) and the end of that path
    // (nac/files). Whichever is given, the first output line must be the path from
    // endpoint_control down, so nac/files is answered as endpoint_control/nac/files.
    const Case cases[] = {
        // A setting of the tag table, one of the two the section removes when it lacks them.
        {"enable_dns_cache",
         "endpoint_control/enable_dns_cache\n"
         "  summary:  yes/no -> REG_DWORD enable_dns_cache\n"
         "  import:   REG_DWORD enable_dns_cache of software\\Quillmar\\Tallowin\\KV_ESNAC: 1 when "
         "the text is 1, else 0\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   REG_DWORD enable_dns_cache of KV_ESNAC, as read\n"
         "  default:  0\n"
         "  content:  1 or 0\n"
         "  note:     written into KV_ESNAC when the endpoint_control element ends\n"
         "  note:     removed from KV_ESNAC when the section does not set it\n"
         "  note:     exported only when KV_ESNAC exists\n"},
        // A list, which a newer generator's file turns off.
        {"endpoint_control/onnet_addresses",
         "endpoint_control/onnet_addresses\n"
         "  summary:  the on-net subnets -> REG_SZ SUBNET0, SUBNET1, ...\n"
         "  import:   at its end: its address members as REG_SZ SUBNET0, SUBNET1, ... of "
         "software\\Quillmar\\Tallowin\\KV_ESNAC, replacing those stored\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   always: one address per REG_SZ SUBNET0, SUBNET1, ... of KV_ESNAC up to the "
         "first missing one\n"
         "  default:  one empty address when SUBNET0 is missing\n"
         "  content:  elements\n"
         "  note:     not in gateway and installer imports of a file whose generatedby is 6.2.2 "
         "or later\n"
         "  note:     exported only when KV_ESNAC exists\n"},
        // A protected text.
        {"endpoint_control/skyhold/cloud_token",
         "endpoint_control/skyhold/cloud_token\n"
         "  summary:  protected text -> REG_SZ client_token of cloud_client\n"
         "  import:   REG_SZ client_token of software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client, "
         "written at once: a protected text decoded with the password, stored in protected form\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   REG_SZ client_token of software\\Quillmar\\Tallowin\\KV_ESNAC\\cloud_client, "
         "as a protected text (keyed by the password)\n"
         "  default:  left out\n"
         "  content:  text\n"
         "  note:     after each element of skyhold, REG_DWORD cloud_mgs = 1 of KV_ESNAC when "
         "cloud_client holds both server and invitation_code\n"},
        // A registry subtree.
        {"auth_users",
         "endpoint_control/auth_users\n"
         "  summary:  registry subtree software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users\n"
         "  import:   after the walk, the key tree "
         "software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users "
         "is made to hold exactly its value elements\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   only in an installer export (op export-install): the key tree "
         "software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users as value elements, protected values "
         "as protected texts\n"
         "  default:  empty when the key is missing\n"
         "  content:  value elements\n"},
        // A rule group, by the end of its path.
        {"nac/files",
         "endpoint_control/nac/files\n"
         "  summary:  rules -> software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\File\n"
         "  import:   the file rules: software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig\\File is deleted "
         "before the first rule of the kind (once in the life of the process) and the rules "
         "written one by one\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   one per stored rule, as nac says\n"
         "  content:  elements\n"},
        // A setting only some import ways read, and a condition on the machine.
        {"enabled",
         "endpoint_control/enabled\n"
         "  summary:  yes/no -> REG_DWORD enabled\n"
         "  import:   REG_DWORD enabled of software\\Quillmar\\Tallowin\\KV_ESNAC: 1 when the text "
         "is 1, else 0\n"
         "  ways:     all four (plain, gateway, gateway-ip, installer)\n"
         "  export:   1 when component 10 is enabled, else 0\n"
         "  content:  1 or 0\n"
         "  note:     applied only where component 10 is installed\n"
         "  note:     a text other than 1 or 0 imports as 0, is logged, and the import reports "
         "last error 87 (kvconfig exit status 3)\n"
         "  note:     written into KV_ESNAC when the endpoint_control element ends\n"},
        {"local_subnets_only",
         "endpoint_control/local_subnets_only\n"
         "  summary:  yes/no -> REG_DWORD local_subnets_only\n"
         "  import:   REG_DWORD local_subnets_only of software\\Quillmar\\Tallowin\\KV_ESNAC: 1 "
         "when the text is 1, else 0\n"
         "  ways:     gateway-ip, installer\n"
         "  export:   always 0; no registry value is read\n"
         "  content:  1 or 0\n"
         "  note:     written into KV_ESNAC when the endpoint_control element ends\n"
         "  note:     exported only when KV_ESNAC exists\n"},
    };
    // The checks are EXPECT, not ASSERT, so a mismatch in one element still lets the later ones
    // run.
    for (const Case& c : cases) {
        ToolResult run = RunTool({"explain", c.element});
        EXPECT_EQ(run.status, 0) << c.element << ": " << run.err;
        // An exact comparison also proves what is left out: nac/files and enabled must have no
        // default line, and a stray note or a changed order of lines fails as well.
        EXPECT_EQ(run.out, c.text) << c.element;
        // An element that is found must leave stderr empty, since that stream carries the message
        // for an unknown one.
        EXPECT_EQ(run.err, "");
    }
}

// A name that matches nothing must fail with a suggestion, not with an empty success or a silent
// guess at the nearest element.
TEST(ExplainTest, AnUnknownElementNamesTheNearestOnes) {
    struct Case {
        const char* element;
        const char* err;
    };
    // The suggestion takes the form of the request: a bare name such as adress gets the bare name
    // address, while a mistyped path gets a whole path back. The misses are small: cloud_tokn
    // lacks one letter, and vdomain has three more than vdom.
    const Case cases[] = {
        {"vdomain", "kvconfig: no element vdomain in the configuration file; nearest: vdom\n"},
        {"endpoint_control/skyhold/cloud_tokn",
         "kvconfig: no element endpoint_control/skyhold/cloud_tokn in the configuration file; "
         "nearest: endpoint_control/skyhold/cloud_token\n"},
        {"adress", "kvconfig: no element adress in the configuration file; nearest: address\n"},
    };
    for (const Case& c : cases) {
        ToolResult run = RunTool({"explain", c.element});
        EXPECT_EQ(run.status, 66) << c.element;
        // Nothing may reach stdout, so a script that captures it can't take the suggestion for an
        // explanation.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// Covers explain without an element, the JSON form for a name that several elements share, and a
// format the tool refuses.
TEST(ExplainTest, ListsEveryElementAndGivesJson) {
    ToolResult list = RunTool({"explain"});
    EXPECT_EQ(list.status, 0) << list.err;
    // The newline in front and the two spaces behind pin a whole path at the start of a line.
    // Without them a deeper path that begins the same way would satisfy the search.
    EXPECT_NE(list.out.find("\nendpoint_control/palisars/palisar/addresses  "), std::string::npos)
        << list.out;
    // rfind with position 0 can match only at the very start, so this is a prefix test: the root
    // element must open the list. The space after the name keeps a longer name from passing.
    EXPECT_EQ(list.out.rfind("tallowin_configuration ", 0), 0u) << list.out;

    // A name several elements have gives them all, in file order.
    ToolResult json = RunTool({"explain", "registration_password", "--format", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The search text includes the JSON key and both quotes, so only a complete path counts, and
    // its offset in the output serves below to check the order.
    size_t cloud = json.out.find("\"path\": \"endpoint_control/skyhold/registration_password\"");
    size_t notify =
        json.out.find("\"path\": \"endpoint_control/notification_server/registration_password\"");
    size_t gateway =
        json.out.find("\"path\": \"endpoint_control/palisars/palisar/registration_password\"");
    // find gives npos, the largest size_t, for a missing path. A missing cloud or notify therefore
    // fails its own less-than test, but a missing gateway would pass as the largest offset, so it
    // needs the explicit check.
    EXPECT_TRUE(cloud < notify && notify < gateway && gateway != std::string::npos) << json.out;
    // The brackets belong to the search text: the import array must hold this one string and
    // nothing else. The search covers the whole output, so it doesn't say which of the three
    // elements carries it.
    EXPECT_NE(json.out.find("\"import\": [\"none: the import does not read it\"]"),
              std::string::npos)
        << json.out;

    ToolResult bad = RunTool({"explain", "--format", "yaml"});
    // A refused format gives 64, distinct from the 66 of an unknown element, so callers can tell a
    // bad command line from a bad name.
    EXPECT_EQ(bad.status, 64);
}

}  // namespace
}  // namespace kvtest
