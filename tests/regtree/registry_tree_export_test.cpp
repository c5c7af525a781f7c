/*
 * Exports seeded registry keys to XML and compares the resulting TinyXML document attribute by
 * attribute. The fixture puts a password into the session, and ExportedTree takes it from there
 * while it is being constructed, so a test that needs another password state must change it first.
 * The elements belong to the document of the writer inside ExportedTree, which therefore has to
 * outlive the pointers taken from it. One test saves the file, removes the key, imports the file
 * again and compares snapshots from before and after.
 */
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/registry_probe.h"
#include "regtree/registry_tree.h"
#include "regtree/xml_writer.h"
#include "session/call_session.h"
#include "support/registry_tree_file.h"
#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

using regtest::Join;
using regtest::kAuthUsers;
using regtest::RawValue;
using regtest::TreeSnapshot;
using regtest::WriteRaw;

// Also given straight to DecodeRegistryString, which has to open what the export protected with
// the session's copy.
const char16_t kPassword[] = u"export password";

using Attributes = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the document, so comparisons cover the order as well as the texts. The tests
// index into it: 0 is key, 1 name, 2 type, 3 data and 4 enc, where the last two are present.
Attributes AttributesOf(const TiXmlElement& element) {
    Attributes attributes;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a != nullptr; a = a->Next())
        attributes.emplace_back(a->Name(), a->Value());
    return attributes;
}

// Stream printing leaves out indentation and line breaks, so the result can be compared with a
// literal.
std::string Printed(const TiXmlNode& node) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    node.Accept(&printer);
    return printer.CStr();
}

// The document of one export: tallowin_configuration, endpoint_control, and the tree element.
class ExportedTree {
public:
    // Plays the part of the caller: it opens the two outer elements, lets ExportRegistryTree add
    // the tree element between them, and closes the same two again.
    explicit ExportedTree(const std::u16string& keyPath) {
        m_writer.OpenElement(u"tallowin_configuration");
        m_writer.OpenElement(u"endpoint_control");
        kv::SecureWString password(kv::Session().Password());
        kv::ExportRegistryTree(m_writer, password.str(), keyPath, u"auth_users");
        m_writer.CloseElement(nullptr, 0, 0);
        m_writer.CloseElement(nullptr, 0, 0);
    }

    // Null when one of the three levels is missing, so a caller has to check before following it.
    const TiXmlElement* Tree() {
        const TiXmlElement* root = m_writer.Document().FirstChildElement("tallowin_configuration");
        const TiXmlElement* section = root ? root->FirstChildElement("endpoint_control") : nullptr;
        return section ? section->FirstChildElement("auth_users") : nullptr;
    }

    // The `value` elements by their name attribute.
    std::map<std::string, Attributes> Values() {
        std::map<std::string, Attributes> values;
        const TiXmlElement* tree = Tree();
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the null handled by the return below.
        EXPECT_NE(tree, nullptr);
        if (tree == nullptr)
            return values;
        // Goes through the child elements whatever their tag, so that a wrongly named one fails
        // the check instead of being passed over. Two elements with the same name attribute would
        // leave the later one in the map, so tests give their values different names, also across
        // subkeys.
        for (const TiXmlElement* v = tree->FirstChildElement(); v != nullptr;
             v = v->NextSiblingElement()) {
            EXPECT_STREQ(v->Value(), "value");
            EXPECT_EQ(v->FirstChild(), nullptr) << "a value element has no children";
            const char* name = v->Attribute("name");
            EXPECT_NE(name, nullptr);
            if (name != nullptr)
                values[name] = AttributesOf(*v);
        }
        return values;
    }

    kv::CXmlWriter& Writer() { return m_writer; }

private:
    kv::CXmlWriter m_writer;
};

// Gives the hex text expected for a run of equal bytes: 5A repeated 9000 times stands for 9000
// bytes in 18000 digits.
std::string RepeatedHex(const std::string& digits, size_t times) {
    std::string text;
    text.reserve(digits.size() * times);
    for (size_t i = 0; i < times; ++i)
        text += digits;
    return text;
}

class TreeExportTest : public kvtest::StoreTest {
protected:
    void SetUp() override { kv::Session().FillPassword(kPassword); }
    // Wiped after each test so that the password of one does not reach the next through the
    // session.
    void TearDown() override { kv::Session().WipePassword(); }
};

TEST_F(TreeExportTest, EveryTypeHasItsAttributes) {
    struct Case {
        const char* name;
        RawValue stored;
        Attributes expected;  // after key, name and type
    };
    const std::string nonAscii = "h\xC3\xA9llo \xE2\x82\xAC";
    // A dword is written as a signed decimal, so 0xFFFFFFFF becomes -1 and 0x80000000 becomes
    // -2147483648; one that is not four bytes long becomes 0. Binaries and multi-strings are
    // upper-case hex of the stored bytes, a and b with their zeros giving 6100 0000 6200 0000
    // 0000, but the binary alone carries enc. Expandable strings, qwords and REG_NONE values still
    // get an element, without data. A string ends at its first zero unit, and half a unit at the
    // end is dropped.
    const Case cases[] = {
        {"sz", regtest::Sz(kvtest::U16(nonAscii)), {{"data", nonAscii}}},
        {"empty sz", regtest::Sz(u""), {{"data", ""}}},
        {"binary", regtest::Binary("\x01\xAB"), {{"data", "01AB"}, {"enc", "1"}}},
        {"dword all ones", regtest::Dword(0xFFFFFFFFu), {{"data", "-1"}}},
        {"dword high bit", regtest::Dword(0x80000000u), {{"data", "-2147483648"}}},
        {"dword", regtest::Dword(7), {{"data", "7"}}},
        {"multi",
         RawValue{REG_MULTI_SZ, regtest::WideBytes(std::u16string(u"a\0b\0\0", 5))},
         {{"data", "61000000620000000000"}}},
        {"expand", RawValue{REG_EXPAND_SZ, regtest::SzBytes(u"%PATH%")}, {}},
        {"qword", RawValue{REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8)}, {}},
        {"none", RawValue{REG_NONE, "xy"}, {}},
        // Stored forms the writing functions do not make, read as the utility library reads them.
        {"sz odd bytes", RawValue{REG_SZ, std::string("a\0b\0c", 5)}, {{"data", "ab"}}},
        {"sz inner zero", RawValue{REG_SZ, std::string("a\0\0\0b\0\0\0", 8)}, {{"data", "a"}}},
        {"dword short", RawValue{REG_DWORD, std::string("\x01\x02\x03", 3)}, {{"data", "0"}}},
        {"dword long", RawValue{REG_DWORD, std::string("\x01\0\0\0\0\0\0\0", 8)}, {{"data", "0"}}},
        // Larger than what a listing keeps of a value, and than the export's first buffer.
        {"binary large",
         regtest::Binary(std::string(9000, '\x5A')),
         {{"data", RepeatedHex("5A", 9000)}, {"enc", "1"}}},
        {"multi large",
         RawValue{REG_MULTI_SZ, std::string(70000, 'q') + std::string(4, '\0')},
         {{"data", RepeatedHex("71", 70000) + "00000000"}}},
    };
    for (const Case& c : cases)
        WriteRaw(kAuthUsers, kvtest::U16(c.name), c.stored);

    ExportedTree exported(kAuthUsers);
    const std::map<std::string, Attributes> values = exported.Values();
    // The lookups by name below would not notice an extra element; the count does.
    EXPECT_EQ(values.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The values lie in the top key itself, hence the empty key attribute. The type is the
        // registry's number in decimal, such as 7 for REG_MULTI_SZ.
        Attributes expected = {
            {"key", ""}, {"name", c.name}, {"type", std::to_string(c.stored.type)}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        auto found = values.find(c.name);
        ASSERT_NE(found, values.end());
        EXPECT_EQ(found->second, expected);
    }
}

// The empty text child makes the printer write an opening and a closing tag where an element
// without children would come out in the self-closing form. A key that does not exist gives the
// same pair of tags with no values between them.
TEST_F(TreeExportTest, TheTreeElementEndsWithAnEmptyText) {
    WriteRaw(kAuthUsers, u"v", regtest::Dword(1));
    for (const char16_t* keyPath : {kAuthUsers, u"software\\missing"}) {
        SCOPED_TRACE(kvtest::U8(keyPath));
        ExportedTree exported(keyPath);
        const TiXmlElement* tree = exported.Tree();
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(tree->LastChild(), nullptr);
        const TiXmlText* text = tree->LastChild()->ToText();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text->Value(), "");
    }
    ExportedTree missing(u"software\\missing");
    EXPECT_EQ(missing.Tree()->FirstChildElement(), nullptr);
    EXPECT_EQ(Printed(*missing.Tree()), "<auth_users></auth_users>");
}

TEST_F(TreeExportTest, AProtectedStringLeavesOnlyInTheFileForm) {
    const std::u16string secret = kvtest::U16("p\xC3\xA4ss \xE2\x82\xAC secret");
    regtest::WriteProtected(kAuthUsers, u"s", secret);
    ExportedTree exported(kAuthUsers);
    const Attributes attributes = exported.Values()["s"];
    ASSERT_EQ(attributes.size(), 5u);
    EXPECT_EQ(attributes[3].first, "data");
    EXPECT_EQ(attributes[4], (std::pair<std::string, std::string>("enc", "1")));
    const std::string& data = attributes[3].second;
    ASSERT_EQ(data.compare(0, 5, "EncX "), 0) << data;
    // Needed beside the digit check: for the bare five-character prefix the search from position 5
    // would find nothing wrong either.
    EXPECT_GT(data.size(), 5u);
    EXPECT_EQ(data.find_first_not_of("0123456789ABCDEF", 5), std::string::npos) << data;
    kv::SecureWString plain;
    ASSERT_TRUE(kv::DecodeRegistryString(data, kPassword, plain));
    EXPECT_EQ(plain.str(), secret);
    // The whole document is searched, so a leak into another attribute or element shows too. The
    // second search uses the ASCII tail of the text, which would be found even if the characters
    // before it had been written in another form.
    const std::string printed = Printed(exported.Writer().Document());
    EXPECT_EQ(printed.find(kvtest::U8(secret)), std::string::npos);
    EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST_F(TreeExportTest, WithoutAPasswordAProtectedStringIsWrittenEmptyAndMarked) {
    regtest::WriteProtected(kAuthUsers, u"s", u"secret");
    // Must come before the export is constructed, since that is when the password is read. The
    // value keeps its element and its enc mark, so the file still shows that a protected string
    // was there.
    kv::Session().WipePassword();
    ExportedTree exported(kAuthUsers);
    const Attributes expected = {
        {"key", ""}, {"name", "s"}, {"type", "1"}, {"data", ""}, {"enc", "1"}};
    EXPECT_EQ(exported.Values()["s"], expected);
    EXPECT_EQ(Printed(exported.Writer().Document()).find("secret"), std::string::npos);
}

TEST_F(TreeExportTest, KeysAreTheSubkeyNamesBelowTheTree) {
    const std::u16string umlaut = kvtest::U16("Schl\xC3\xBCssel");
    WriteRaw(kAuthUsers, u"top", regtest::Dword(0));
    WriteRaw(Join(kAuthUsers, u"s1"), u"one", regtest::Dword(1));
    WriteRaw(Join(kAuthUsers, u"s1\\s2"), u"two", regtest::Dword(2));
    WriteRaw(Join(kAuthUsers, umlaut + u"\\" + umlaut), u"three", regtest::Dword(3));
    ExportedTree exported(kAuthUsers);
    // Maps each value's name to its key attribute, which stands first: the path below the exported
    // key, with backslashes between levels and empty for the top.
    std::map<std::string, std::string> keys;
    for (const auto& [name, attributes] : exported.Values())
        keys[name] = attributes[0].second;
    const std::string u = kvtest::U8(umlaut);
    const std::map<std::string, std::string> expected = {
        {"top", ""}, {"one", "s1"}, {"two", "s1\\s2"}, {"three", u + "\\" + u}};
    EXPECT_EQ(keys, expected);
}

TEST_F(TreeExportTest, SubkeysNamedLikeTheTreeKeepTheirNames) {
    // A tree whose key path is a single name that the subkey names contain.
    WriteRaw(u"t", u"top", regtest::Dword(0));
    WriteRaw(u"t\\at", u"one", regtest::Dword(1));
    WriteRaw(u"t\\t", u"two", regtest::Dword(2));
    WriteRaw(u"t\\t\\t", u"three", regtest::Dword(3));
    // The start path has to be removed as a leading part and not wherever its text occurs. Cutting
    // out each t would spoil the names: t\at has to give at, and t\t\t has to give t\t.
    ExportedTree exported(u"t");
    std::map<std::string, std::string> keys;
    for (const auto& [name, attributes] : exported.Values())
        keys[name] = attributes[0].second;
    const std::map<std::string, std::string> expected = {
        {"top", ""}, {"one", "at"}, {"two", "t"}, {"three", "t\\t"}};
    EXPECT_EQ(keys, expected);
}

TEST_F(TreeExportTest, TheStartPathMatchesWithoutRegardToLetterCase) {
    WriteRaw(Join(kAuthUsers, u"Sub"), u"v", regtest::Dword(1));
    WriteRaw(kAuthUsers, u"w", regtest::Dword(2));
    struct Case {
        std::u16string reported;
        std::string key;
    };
    const Case cases[] = {
        {Join(kAuthUsers, u"Sub"), "Sub"},
        {kAuthUsers, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvtest::U8(c.reported));
        // Calls the function for a single key directly, with the start path in upper case and the
        // reported path in mixed case, so the comparison is tested apart from the walk. The record
        // takes its spelling from the reported path, hence Sub and not SUB.
        kv::RegistryWalkContext walk;
        walk.startPath = u"SOFTWARE\\QUILLMAR\\TALLOWIN\\KV_ESNAC\\AUTH_USERS";
        HKEY key = reg_openkeyW(HKEY_LOCAL_MACHINE, c.reported.c_str());
        ASSERT_NE(key, nullptr);
        EXPECT_TRUE(kv::ExportKeyValues(key, c.reported.c_str(), &walk));
        reg_closekeyW(key);
        // A call covers the values of the one key it is given: for the top key that is w alone,
        // although the value v lies in the subkey below.
        ASSERT_EQ(walk.records.size(), 1u);
        EXPECT_EQ(walk.records[0].key, c.key);
    }
    ExportedTree upper(u"SOFTWARE\\QUILLMAR\\TALLOWIN\\KV_ESNAC\\AUTH_USERS");
    const std::map<std::string, Attributes> values = upper.Values();
    ASSERT_EQ(values.count("v"), 1u);
    EXPECT_EQ(values.at("v")[0].second, "Sub");
    ASSERT_EQ(values.count("w"), 1u);
    EXPECT_EQ(values.at("w")[0].second, "");
}

TEST_F(TreeExportTest, NamesThatDoNotFitTheNameBufferAreLeftOut) {
    // The buffer holds names of up to 260 characters.
    for (size_t length :
         {size_t{1}, size_t{200}, size_t{259}, size_t{260}, size_t{261}, size_t{300}})
        WriteRaw(kAuthUsers, std::u16string(length, u'n'), regtest::Dword(length));
    ExportedTree exported(kAuthUsers);
    std::vector<size_t> exportedLengths;
    for (const auto& entry : exported.Values())
        exportedLengths.push_back(entry.first.size());
    // The map sorts a shorter run of the same letter first, so the lengths come out in rising
    // order. The last name that fits has 260 characters; 261 and 300 are dropped without stopping
    // the export.
    EXPECT_EQ(exportedLengths, (std::vector<size_t>{1, 200, 259, 260}));
}

TEST_F(TreeExportTest, ExportThenImportGivesTheSameTree) {
    // Characters of two, three and four bytes in UTF-8, the last a surrogate pair in UTF-16, used
    // in names, data and key paths alike.
    const std::u16string other = kvtest::U16("\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD\xF0\x9F\x94\x91");
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    WriteRaw(kAuthUsers, u"dword", regtest::Dword(0xFFFFFFFFu));
    WriteRaw(kAuthUsers, u"zero", regtest::Dword(0));
    WriteRaw(kAuthUsers, other, regtest::Sz(other + u" data"));
    // Quotes, angle brackets, an ampersand, a tab and a line break: the attribute has to be
    // escaped on the way out and restored on the way in.
    WriteRaw(kAuthUsers, u"markup", regtest::Sz(u"<a href=\"x\">&amp; 'y'</a>\ttab\nline"));
    WriteRaw(kAuthUsers, u"empty", regtest::Sz(u""));
    WriteRaw(kAuthUsers, u"bytes", regtest::Binary(allBytes));
    // The explicit length keeps the inner zeros; without it the literal would end at its first
    // character, which is a zero.
    WriteRaw(kAuthUsers, u"list",
             RawValue{REG_MULTI_SZ, regtest::WideBytes(other + std::u16string(u"\0two\0\0", 6))});
    WriteRaw(Join(kAuthUsers, other + u"\\deeper"), u"n", regtest::Dword(42));
    regtest::WriteProtected(Join(kAuthUsers, u"secrets"), u"token", other + u" token");
    // Taken before the values that do not come back are added, so this is exactly what the import
    // has to reproduce. Protected strings are compared as plain text.
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);

    // Values the import does not restore.
    WriteRaw(kAuthUsers, u"expand", RawValue{REG_EXPAND_SZ, regtest::SzBytes(u"%TEMP%")});
    WriteRaw(kAuthUsers, std::u16string(300, u'x'), regtest::Dword(1));
    WriteRaw(Join(kAuthUsers, u"default only"), u"", regtest::Sz(u"unnamed value"));

    const std::string path = store.Dir().File("exported.xml");
    {
        ExportedTree exported(kAuthUsers);
        ASSERT_TRUE(exported.Writer().SaveFile(kvtest::U16(path)));
    }
    // With the key gone, whatever the last snapshot finds has come from the file.
    ASSERT_TRUE(reg_removesubkeyrecursiveW(HKEY_LOCAL_MACHINE, kAuthUsers));
    ASSERT_FALSE(regtest::KeyExists(kAuthUsers));
    kv::SecureWString password(kv::Session().Password());
    kvtest::ImportRegistryTreeFile(kvtest::U16(path), password.str(),
                                   u"endpoint_control\\auth_users", kAuthUsers);
    // Keys that hold no value that is imported (here "default only") do not come back.
    EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
    EXPECT_EQ(kvtest::ReadFileBytes(path).find(kvtest::U8(other) + " token"), std::string::npos);
}

}  // namespace
