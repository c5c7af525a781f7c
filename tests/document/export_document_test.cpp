// The files the exports write: the endpoint_control section appended to a caller's configuration
// file, and the gateway-list document.
#include <tinyxml.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/export_document.h"
#include "endpoint_control/export_test_support.h"
#include "session/call_session.h"
#ifdef _WIN32
#include "platform/unique_handle.h"
#endif

namespace {

using namespace exporttest;
using kvtest::ReadFileBytes;
using kvtest::U16;
using kvtest::WriteFileBytes;

// Runs the two exports against files in a scratch folder, then reads the result back both as raw
// bytes and as a parsed TinyXML tree. The configuration export edits what the caller already has,
// so its tests compare the file before and after. The gateway-list export builds a whole document,
// so its tests check the full shape. A refusal shows as -1 with the old bytes still in place. The
// DocumentExport tests also depend on process-wide session state and on registry keys, which its
// SetUp puts in a known condition before each test.
const std::string kCallerFixture = std::string(KV_TEST_FIXTURES) + "/export/caller_config.xml";

// Turns a node and its subtree into text through TinyXML's visitor, so two trees from different
// documents can be compared as strings instead of node by node.
std::string Print(const TiXmlNode* node) {
    TiXmlPrinter printer;
    node->Accept(&printer);
    return printer.Str();
}

bool Exists(const std::string& path) {
    // The error_code overload keeps a failed lookup from throwing; such a failure reads as "does
    // not exist".
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// A file its owner made read-only (Linux: mode 0444; Windows: the read-only attribute), or
// writable again.
bool SetReadOnly(const std::string& path, bool readOnly) {
#ifdef _WIN32
    return SetFileAttributesW(kvtest_windows::Wide(path.c_str()).c_str(),
                              readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL);
#else
    // 0600 gives the owner reading and writing back, so a test can undo its own change.
    return chmod(path.c_str(), readOnly ? 0444 : 0600) == 0;
#endif
}

bool IsReadOnly(const std::string& path) {
#ifdef _WIN32
    const DWORD attributes = GetFileAttributesW(kvtest_windows::Wide(path.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
#else
    struct stat st;
    // The mode must be exactly 0444. A file swapped for a new one with other permissions is
    // therefore noticed even when its bytes are the same.
    return stat(path.c_str(), &st) == 0 && (st.st_mode & 0777) == 0444;
#endif
}

class DocumentExport : public kvtest::StoreTest {
protected:
    // The session outlives a single test, so the installer flag and the password are cleared here
    // and not left to the test before. Component 10 and the endpoint control key are then set up
    // as the normal case; tests of their absence take them away again.
    void SetUp() override {
        kv::Session().installerExport = 0;
        kv::Session().WipePassword();
        SetComponent(10, 1, 1);
        CreateKey(kEsnac);
    }

    // Only builds a path in the scratch folder. No file is created, which the tests for a missing
    // file rely on.
    std::string Target(const std::string& name = "config.xml") const {
        return store.Dir().File(name);
    }

    // Static, so that a lambda without captures can call it and still convert to the plain
    // function pointer used in the read-only test.
    static int32_t Export(const std::string& path) { return kv::ExportEndpointControl(U16(path)); }
};

TEST_F(DocumentExport, TheCallersSectionsStayAndTheSectionIsAppendedFourth) {
    const std::string path = Target();
    WriteFileBytes(path, ReadFileBytes(kCallerFixture));
    ASSERT_EQ(Export(path), 0);

    TiXmlDocument before, after;
    ASSERT_TRUE(before.LoadFile(kCallerFixture));
    ASSERT_TRUE(after.LoadFile(path)) << after.ErrorDesc();
    const TiXmlElement* oldRoot = before.RootElement();
    const TiXmlElement* newRoot = after.RootElement();
    ASSERT_NE(newRoot, nullptr);
    EXPECT_STREQ(newRoot->Value(), "tallowin_configuration");
    EXPECT_EQ(ChildNames(newRoot),
              (std::vector<std::string>{"system", "antivirus", "webfilter", "endpoint_control"}));

    // Root attributes and the three sections, unchanged.
    TiXmlElement oldShell(*oldRoot), newShell(*newRoot);
    // Clear drops the children but leaves the name and the attributes, so printing the two copies
    // compares the root start tags alone. The copies keep the parsed documents intact for the
    // section checks that follow.
    oldShell.Clear();
    newShell.Clear();
    EXPECT_EQ(Print(&newShell), Print(&oldShell));
    const auto oldSections = ChildElements(oldRoot);
    const auto newSections = ChildElements(newRoot);
    // Bounded by the old sections, so the appended fourth one is not compared with anything.
    for (size_t i = 0; i < oldSections.size(); ++i)
        EXPECT_EQ(Print(newSections[i]), Print(oldSections[i])) << oldSections[i]->Value();

    // The declaration is kept too.
    const TiXmlDeclaration* declaration = after.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");

    // The new section is the last child of the root. Its own order matters too: "enabled" comes
    // first and "nac" last.
    const TiXmlElement* section = newSections.back();
    EXPECT_EQ(ChildNames(section).front(), "enabled");
    EXPECT_EQ(ChildNames(section).back(), "nac");
}

// The export neither looks for nor merges with an earlier endpoint_control section: three caller
// sections plus two exports give five children.
TEST_F(DocumentExport, ASecondExportAppendsASecondSection) {
    const std::string path = Target();
    WriteFileBytes(path, ReadFileBytes(kCallerFixture));
    ASSERT_EQ(Export(path), 0);
    ASSERT_EQ(Export(path), 0);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path));
    EXPECT_EQ(ChildNames(doc.RootElement()),
              (std::vector<std::string>{"system", "antivirus", "webfilter", "endpoint_control",
                                        "endpoint_control"}));
}

TEST_F(DocumentExport, WithoutTheComponentNothingIsTouched) {
    // Overrides what SetUp installed. Without the component the export still reports success (0),
    // so a caller cannot tell from the result that nothing was written.
    SetComponent(10, 0, 0);
    const std::string path = Target();
    const std::string bytes = ReadFileBytes(kCallerFixture);
    WriteFileBytes(path, bytes);
    EXPECT_EQ(Export(path), 0);
    EXPECT_EQ(ReadFileBytes(path), bytes);

    // The same holds for a path with no file: success, and no file is created on the way.
    const std::string missing = Target("missing.xml");
    EXPECT_EQ(Export(missing), 0);
    EXPECT_FALSE(Exists(missing));
}

TEST_F(DocumentExport, WithoutTheEndpointControlKeyOnlyEnabledAndTheRulesAreWritten) {
    // Removes the key made in SetUp. What remains in the section then depends on the installer
    // flag alone: 0 gives two children, 1 puts three more in front of them.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kEsnac);
    struct Case {
        uint32_t installer;
        std::vector<std::string> children;
    };
    const Case cases[] = {
        {0, {"enabled", "nac"}},
        {1, {"auth_users", "mgscert_list", "Host_Verification", "enabled", "nac"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installer);
        kv::Session().installerExport = c.installer;
        // Each case gets its own file, such as no-key-0.xml and no-key-1.xml. Sharing one would
        // leave the first case's section in place, since the export appends.
        const std::string path = Target("no-key-" + std::to_string(c.installer) + ".xml");
        WriteFileBytes(path, "<tallowin_configuration></tallowin_configuration>");
        ASSERT_EQ(Export(path), 0);
        TiXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(path)) << doc.ErrorDesc();
        EXPECT_EQ(ChildNames(Find(doc.RootElement(), "endpoint_control")), c.children);
    }
    // Puts the shared flag back for whatever runs next in this process.
    kv::Session().installerExport = 0;
}

TEST_F(DocumentExport, AMissingOrEmptyFileGetsTheSectionAlone) {
    struct Case {
        const char* label;
        const char* bytes;  // null: no file
    };
    // Null and "" are different cases: null leaves the path without a file, while "" creates one
    // of zero bytes. A byte-order mark or white space still counts as empty.
    const Case cases[] = {{"missing", nullptr},
                          {"empty", ""},
                          {"white space", " \r\n\t\n"},
                          {"byte-order mark", "\xEF\xBB\xBF"},
                          {"byte-order mark and white space", "\xEF\xBB\xBF\r\n  \n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Target(std::string(c.label) + ".xml");
        if (c.bytes != nullptr)
            WriteFileBytes(path, c.bytes);
        ASSERT_EQ(Export(path), 0);
        TiXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(path)) << doc.ErrorDesc();
        // No declaration, no root of another name: endpoint_control is the document's element.
        ASSERT_NE(doc.FirstChild(), nullptr);
        // The first node being the root element rules out a declaration or comment ahead of it.
        EXPECT_EQ(doc.FirstChild()->ToElement(), doc.RootElement());
        EXPECT_STREQ(doc.RootElement()->Value(), "endpoint_control");
        EXPECT_EQ(ChildNames(&doc), std::vector<std::string>{"endpoint_control"});
    }
}

TEST_F(DocumentExport, AFileThatCannotTakeTheSectionIsRefusedAndKept) {
    // Unlike the empty files above, these hold content but offer no usable root. A lone
    // declaration or comment parses well enough, yet has no element to append to, so it is refused
    // and not treated as empty.
    const char* const cases[] = {
        "<tallowin_configuration><system></tallowin_configuration>",
        "<tallowin_configuration",
        "not xml at all",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
        "<!-- nothing but a comment -->",
        // A declaration value that holds a double quote: it would be written back unquoted.
        "<?xml version='1.0\"' ?>\n<tallowin_configuration/>",
    };
    for (const char* bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::string path = Target();
        WriteFileBytes(path, bytes);
        EXPECT_EQ(Export(path), -1);
        EXPECT_EQ(ReadFileBytes(path), bytes);
    }
}

// Linux: a file of mode 0; Windows: a file another program holds open, sharing writing and
// deletion but not reading.
TEST_F(DocumentExport, AnUnreadableFileIsRefusedAndKept) {
#ifndef _WIN32
    // Root reads a file whatever its mode, so the export would succeed and the test would fail for
    // no good reason.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
#endif
    const std::string path = Target();
    const std::string bytes = ReadFileBytes(kCallerFixture);
    WriteFileBytes(path, bytes);
#ifdef _WIN32
    {
        // The share mode leaves out reading, so the export's attempt to read fails while this
        // handle is open. Writing and deletion stay shared, so only the failed read stands in the
        // way of replacing the file. The inner block closes the handle before the bytes are read
        // back below.
        const platform::UniqueHandle held(
            CreateFileW(kvtest_windows::Wide(path.c_str()).c_str(), GENERIC_READ,
                        FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(Export(path), -1);
    }
#else
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(Export(path), -1);
    // The mode must be restored before the comparison, or the test could not read the file itself.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
#endif
    EXPECT_EQ(ReadFileBytes(path), bytes);
}

// A file its owner made read-only is not writable, even though the folder is: both exports
// refuse it rather than replace it.
TEST_F(DocumentExport, AReadOnlyFileIsRefusedAndKept) {
#ifndef _WIN32
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not bind root";
#endif
    struct Case {
        const char* label;
        // A plain function pointer lets one loop drive both exports through the same checks.
        int32_t (*write)(const std::string& path);
    };
    const Case cases[] = {
        {"configuration export", [](const std::string& path) { return Export(path); }},
        {"gateway-list document",
         [](const std::string& path) { return kv::ExportPLRListDocument(U16(path), u"a;b"); }},
    };
    const std::string bytes = ReadFileBytes(kCallerFixture);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = Target(std::string(c.label) + ".xml");
        WriteFileBytes(path, bytes);
        ASSERT_TRUE(SetReadOnly(path, true));
        // Empties the log for each case, so a message found later comes from this case and not
        // from the one before.
        WriteFileBytes(store.LogPath(), "");
        EXPECT_EQ(c.write(path), -1);
        EXPECT_EQ(ReadFileBytes(path), bytes);
        EXPECT_TRUE(IsReadOnly(path));
#ifdef _WIN32
        // Refused as Windows' own open for writing refuses it, whoever runs the call.
        const std::string log = ReadFileBytes(store.LogPath());
        EXPECT_NE(log.find("Could not save " + path + ": open: Access denied (5)."),
                  std::string::npos)
            << log;
#endif
        // On Windows a plain delete fails on a file with the read-only attribute, so the file is
        // made writable again before the test lets go of it.
        ASSERT_TRUE(SetReadOnly(path, false));
    }
}

TEST_F(DocumentExport, AFolderThatDoesNotExistFails) {
    // The export does not create folders on the way to its target.
    EXPECT_EQ(Export(Target("no-such-folder/config.xml")), -1);
}

class PLRListDocument : public kvtest::StoreTest {
protected:
    std::string Target(const std::string& name = "plr.xml") const { return store.Dir().File(name); }
    static int32_t Write(const std::string& path, const std::u16string& list) {
        return kv::ExportPLRListDocument(U16(path), list);
    }
};

TEST_F(PLRListDocument, HoldsThePartialMarkAndTheListAsCdata) {
    struct Case {
        const char* label;
        std::u16string list;
    };
    const Case cases[] = {
        {"two entries", u"a;b"},
        {"empty", u""},
        {"entries as the import builds them",
         u"plr_sn0:plr_name:_:gw.example:8013:default;plr_sn1:Zürich:pw:10.0.0.1:8013:root"},
        {"markup characters", u"<a>&amp;\"b\"'c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The path is the same for each case, so from the second one on the export also overwrites
        // an earlier document.
        const std::string path = Target();
        ASSERT_EQ(Write(path, c.list), 0);
        const std::string bytes = ReadFileBytes(path);
        EXPECT_NE(bytes.compare(0, 3, "\xEF\xBB\xBF"), 0) << "no byte-order mark";

        TiXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(path)) << doc.ErrorDesc();
        const TiXmlDeclaration* declaration = doc.FirstChild()->ToDeclaration();
        ASSERT_NE(declaration, nullptr);
        EXPECT_STREQ(declaration->Version(), "1.0");
        EXPECT_STREQ(declaration->Encoding(), "UTF-8");
        EXPECT_STREQ(declaration->Standalone(), "");
        // Standalone() also gives "" for an attribute that is present but empty, so the raw bytes
        // are searched to show that it is not written at all.
        EXPECT_EQ(bytes.find("standalone"), std::string::npos);

        const TiXmlElement* root = doc.RootElement();
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->Value(), "tallowin_configuration");
        EXPECT_EQ(root->FirstAttribute(), nullptr);
        EXPECT_EQ(ChildNames(root),
                  (std::vector<std::string>{"partial_configuration", "endpoint_control"}));
        EXPECT_EQ(Text(Find(root, "partial_configuration")), "1");
        EXPECT_EQ(ChildNames(Find(root, "endpoint_control")), std::vector<std::string>{"plr_list"});
        const TiXmlElement* list = Find(root, "endpoint_control/plr_list");
        EXPECT_TRUE(IsCdata(list));
        EXPECT_EQ(Text(list), kvtest::U8(c.list));
        // Parsed text would look the same if the list had been escaped. The raw search shows that
        // markup characters stand unchanged between the CDATA marks, and that an empty list still
        // gets its empty CDATA section.
        EXPECT_NE(bytes.find("<![CDATA[" + kvtest::U8(c.list) + "]]>"), std::string::npos);
    }
}

// The opposite of the configuration export: the caller's system, antivirus and webfilter sections
// are gone afterwards.
TEST_F(PLRListDocument, ReplacesAnOldFileWhole) {
    const std::string path = Target();
    WriteFileBytes(path, ReadFileBytes(kCallerFixture));
    ASSERT_EQ(Write(path, u"x"), 0);
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path));
    EXPECT_EQ(ChildNames(doc.RootElement()),
              (std::vector<std::string>{"partial_configuration", "endpoint_control"}));
}

TEST_F(PLRListDocument, RefusalsWriteNothing) {
    const std::string old = "<old/>";
    struct Case {
        const char* label;
        std::string path;
        std::u16string list;
        bool oldFile;
    };
    const std::string dir = store.Dir().Path() + "/";
    // The marker "]]>" would end the CDATA section early and turn the rest of the list into
    // markup, so such a list is refused. The long path is padded to exactly 261 bytes: with a
    // folder part of 40 bytes, 221 letters are added.
    const Case cases[] = {
        {"folder missing", dir + "missing/plr.xml", u"a;b", false},
        {"CDATA end marker", dir + "marker.xml", u"a]]>b", false},
        {"CDATA end marker over an old file", dir + "old.xml", u"]]>", true},
        {"path of 261 bytes", dir + std::string(261 - dir.size(), 'p'), u"a", false},
        {"empty path", "", u"a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.oldFile)
            WriteFileBytes(c.path, old);
        EXPECT_EQ(Write(c.path, c.list), -1);
        // An old file must keep its bytes; otherwise no file may appear. The empty path names
        // nothing to look for, so only its result is checked.
        if (c.oldFile) {
            EXPECT_EQ(ReadFileBytes(c.path), old);
        } else if (!c.path.empty()) {
            EXPECT_FALSE(Exists(c.path));
        }
    }
}

// The accepted side of the length limit, one byte below the 261 refused above.
TEST_F(PLRListDocument, APathOf260BytesIsAccepted) {
    const std::string dir = store.Dir().Path() + "/";
    const std::string path = dir + std::string(260 - dir.size(), 'p');
    // Guards the padding sum, so the test cannot pass with a path of some other length.
    ASSERT_EQ(path.size(), 260u);
    EXPECT_EQ(Write(path, u"a"), 0);
    EXPECT_TRUE(Exists(path));
}

}  // namespace
