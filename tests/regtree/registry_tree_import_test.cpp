/*
 * Imports registry trees given as XML and checks what the auth_users key holds afterwards. InTree,
 * Value and Protected compose a document as text, Import parses it and hands it to
 * kv::ImportRegistryTree, and the result is read raw or as a snapshot. One rule runs through the
 * tests: where the tree element is found and its protected values decode, the old tree is replaced
 * as a whole, and otherwise it stays exactly as it was. Other tests cover attribute parsing, large
 * trees, key paths, files that do not load, and the two lower-level functions WriteValueRecords
 * and EnsureKeyPath.
 */
#include <cctype>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "platform/secure.h"
#include "regtree/protected_value.h"
#include "regtree/registry_probe.h"
#include "regtree/registry_tree.h"
#include "session/call_session.h"
#include "support/registry_tree_file.h"
#include "support/scratch_store.h"

namespace {

using regtest::Join;
using regtest::kAuthUsers;
using regtest::RawValue;
using regtest::ReadRaw;
using regtest::TreeSnapshot;

// The element path starts below the document's root, whose name is not part of it.
constexpr const char16_t* kTreeElement = u"endpoint_control\\auth_users";
// The last letter lies outside ASCII, so the protected values also depend on the password being
// converted alike for sealing and opening.
const char16_t kPassword[] = u"tree password \u00e9";

// The children go in unescaped and unchecked, which lets a test pass comments, bare text or
// elements with other tags.
std::string InTree(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<tallowin_configuration><endpoint_control><auth_users>" +
           children + "</auth_users></endpoint_control></tallowin_configuration>\n";
}

class TreeImportTest : public kvtest::StoreTest {
protected:
    // Import takes the password from the session while Protected uses the constant, so a test can
    // wipe the session and still hold data sealed under the usual password.
    void SetUp() override { kv::Session().FillPassword(kPassword); }
    void TearDown() override { kv::Session().WipePassword(); }

    // Imports a document given as text into the auth_users key, as the import driver does.
    static void Import(const std::string& xml, const std::u16string& elementPath = kTreeElement) {
        TiXmlDocument doc;
        doc.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
        // A document that does not parse is a mistake in the test. The failed assertion leaves
        // this function alone, and the calling test goes on to its own checks.
        ASSERT_FALSE(doc.Error()) << doc.ErrorDesc() << "\n" << xml;
        kv::SecureWString password(kv::Session().Password());
        kv::ImportRegistryTree(doc, password.str(), elementPath, kAuthUsers);
    }

    // The protected file form of text under the session password.
    static std::string Protected(const std::u16string& text) {
        std::string out;
        EXPECT_TRUE(kv::ProtectRegistryString(text, kPassword, out));
        return out;
    }

    // A value at the top and one in a subkey, so that the tests see both levels either disappear
    // or stay.
    static void SeedOldTree() {
        regtest::WriteRaw(kAuthUsers, u"old", regtest::Sz(u"old value"));
        regtest::WriteRaw(Join(kAuthUsers, u"old_sub"), u"old_dword", regtest::Dword(9));
    }
};

// The texts are put in without escaping, so they must not hold quotes, angle brackets or
// ampersands. A null enc leaves the attribute out, which is a different case from an empty one.
std::string Value(const std::string& key, const std::string& name, const std::string& type,
                  const std::string& data, const char* enc = nullptr) {
    std::string element = "<value key=\"" + key + "\" name=\"" + name + "\" type=\"" + type +
                          "\" data=\"" + data + "\"";
    if (enc != nullptr)
        element += std::string(" enc=\"") + enc + "\"";
    return element + "/>";
}

// One child in, what the top key holds afterwards under the name "v".
TEST_F(TreeImportTest, OneChildPerTypeAndAttributeShape) {
    struct Case {
        const char* what;
        std::string child;
        // Empty when the child must not be written at all.
        std::optional<RawValue> stored;
    };
    // Numbers are read as decimals past white space and a sign up to the first other character: "
    // +12abc" gives 12, a text without digits 0, and 99999999999 stops at 0xFFFFFFFF. Hex is read
    // in pairs, so 0aff7 gives 0A FF and the last 7 is dropped. EncXplain is not taken as
    // protected, because the prefix needs a space after its four letters. The tag of the element
    // does not matter, but the key, name, type and data attributes have to be present, and the
    // name must not be empty.
    const Case cases[] = {
        {"dword -1", Value("", "v", "4", "-1"), regtest::Dword(0xFFFFFFFFu)},
        {"dword decimal", Value("", "v", "4", "4294967295"), regtest::Dword(0xFFFFFFFFu)},
        {"dword read to the first non-digit", Value("", "v", "4", " +12abc"), regtest::Dword(12)},
        {"dword without digits", Value("", "v", "4", "x"), regtest::Dword(0)},
        {"dword beyond 32 bits", Value("", "v", "4", "99999999999"), regtest::Dword(0xFFFFFFFFu)},
        {"string", Value("", "v", "1", "plain"), regtest::Sz(u"plain")},
        {"string outside ASCII", Value("", "v", "1", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"),
         regtest::Sz(kvtest::U16("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"))},
        {"empty string", Value("", "v", "1", ""), regtest::Sz(u"")},
        {"type with white space and sign", Value("", "v", " +1", "t"), regtest::Sz(u"t")},
        {"binary", Value("", "v", "3", "01AB", "1"), regtest::Binary("\x01\xAB")},
        {"binary lower case, odd digit dropped", Value("", "v", "3", "0aff7"),
         regtest::Binary("\x0A\xFF")},
        {"multi-string", Value("", "v", "7", "61000000620000000000"),
         RawValue{REG_MULTI_SZ, regtest::WideBytes(std::u16string(u"a\0b\0\0", 5))}},
        {"other element name",
         "<setting key=\"\" name=\"v\" type=\"1\" data=\"from another tag\"/>",
         regtest::Sz(u"from another tag")},
        {"enc 0 is plain", Value("", "v", "1", "EncXplain", "0"), regtest::Sz(u"EncXplain")},
        {"expandable string is not written", Value("", "v", "2", "%PATH%"), std::nullopt},
        {"qword is not written", Value("", "v", "11", "0100000000000000"), std::nullopt},
        {"no key attribute", "<value name=\"v\" type=\"1\" data=\"x\"/>", std::nullopt},
        {"no name attribute", "<value key=\"\" type=\"1\" data=\"x\"/>", std::nullopt},
        {"empty name", Value("", "", "1", "x"), std::nullopt},
        {"no type attribute", "<value key=\"\" name=\"v\" data=\"x\"/>", std::nullopt},
        {"no data attribute", "<value key=\"\" name=\"v\" type=\"1\"/>", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round, so that its absence afterwards shows the replacement even
        // where the child itself is not imported.
        regtest::WriteRaw(kAuthUsers, u"other", regtest::Sz(u"replaced"));
        Import(InTree(c.child));
        // ReadRaw gives nothing for a missing key as well as for a missing value, which matters
        // here: a tree whose only child is skipped leaves no key behind.
        EXPECT_EQ(ReadRaw(kAuthUsers, u"v"), c.stored);
        EXPECT_FALSE(ReadRaw(kAuthUsers, u"other")) << "the old tree stays";
    }
}

TEST_F(TreeImportTest, MultiStringWithoutClosingZerosIsStoredWhole) {
    // "a" and nothing else: the importer closes the list itself instead of reading on.
    Import(InTree(Value("", "v", "7", "6100")));
    std::optional<RawValue> stored = ReadRaw(kAuthUsers, u"v");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_MULTI_SZ);
    // The exact length is left open. The value must begin with 61 00 00 00, the letter and its
    // terminator, and hold nothing but zeros after the first two bytes.
    ASSERT_GE(stored->bytes.size(), 4u);
    EXPECT_EQ(stored->bytes.substr(0, 4), regtest::WideBytes(std::u16string(u"a\0", 2)));
    EXPECT_EQ(stored->bytes.find_first_not_of('\0', 2), std::string::npos);
}

TEST_F(TreeImportTest, ProtectedStringsAreStoredInTheRegistrysProtectedForm) {
    const std::u16string secret = kvtest::U16("pa\xC3\x9Fwort \xE2\x82\xAC");
    struct Case {
        const char* what;
        const char* enc;
    };
    // The data has the prefix in all five cases, so what varies is the enc attribute: whatever it
    // says, or if it is missing, the prefix is enough to have the value opened and stored
    // protected.
    const Case cases[] = {
        {"enc 1", "1"},
        {"enc empty", ""},
        {"enc other text", "yes"},
        {"no enc, the prefix alone", nullptr},
        {"enc 0 does not hide the prefix", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Import(InTree(Value("", "v", "1", Protected(secret), c.enc)));
        std::optional<regtest::StringRead> stored = regtest::ReadString(kAuthUsers, u"v");
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->text, secret);
        EXPECT_TRUE(stored->encrypted);
        std::optional<RawValue> raw = ReadRaw(kAuthUsers, u"v");
        ASSERT_TRUE(raw);
        // ReadString returns decrypted text, so the stored bytes have to be searched separately to
        // show that the plain text is not among them.
        EXPECT_EQ(raw->bytes.find(regtest::WideBytes(secret)), std::string::npos);
    }
}

TEST_F(TreeImportTest, AProtectedValueThatDoesNotDecodeKeepsTheOldTree) {
    SeedOldTree();
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);
    std::string otherPassword;
    ASSERT_TRUE(kv::ProtectRegistryString(u"secret", u"another password", otherPassword));
    std::string damaged = Protected(u"secret");
    // Replaces one hex digit near the end by another one. The choice between A and B makes sure
    // that the text really changes while it stays valid hex.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    struct Case {
        const char* what;
        std::string data;
        const char* enc;
    };
    // The cases differ in where decoding stops. The one cut short keeps the five characters of the
    // prefix and 15 hex digits, an odd number, and the last one has the mark but no prefix at all.
    const Case cases[] = {
        {"another password", otherPassword, nullptr},
        {"damaged ciphertext", damaged, "1"},
        {"cut short", Protected(u"secret").substr(0, 20), "1"},
        {"shorter than the prefix", "EncX", "1"},
        {"prefix only", "EncX ", "1"},
        {"marked but plain", "plain text", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bad value stands between two good ones. Since not even the first may appear
        // afterwards, the values have to be decoded before the old tree is touched.
        Import(InTree(Value("", "first", "4", "1") + Value("", "v", "1", c.data, c.enc) +
                      Value("", "last", "1", "x")));
        EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
    }
}

// Many protected values are opened in two parts; one that does not open, in either part, still
// keeps the old tree.
TEST_F(TreeImportTest, AProtectedValueThatDoesNotDecodeAmongManyKeepsTheOldTree) {
    SeedOldTree();
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);
    std::string wrong;
    ASSERT_TRUE(kv::ProtectRegistryString(u"secret", u"another password", wrong));
    const std::string right = Protected(u"secret");
    // The two ends of the list, so the bad value is in the first part once and in the last part
    // once, wherever the list is divided.
    for (const size_t bad : {size_t{0}, size_t{99}}) {
        SCOPED_TRACE(bad);
        std::string children;
        for (size_t i = 0; i < 100; ++i)
            children += Value("k" + std::to_string(i / 10), "v" + std::to_string(i), "1",
                              i == bad ? wrong : right, "1");
        Import(InTree(children));
        EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
    }
}

TEST_F(TreeImportTest, WithoutAPasswordProtectedValuesKeepTheOldTree) {
    SeedOldTree();
    const std::string data = Protected(u"secret");
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);
    kv::Session().WipePassword();
    // No enc attribute is given, so the prefix alone has to make the import treat the value as
    // protected and give up, instead of storing the sealed text as a plain string.
    Import(InTree(Value("", "v", "1", data)));
    EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
}

TEST_F(TreeImportTest, TheTreeIsReplacedInFileOrder) {
    SeedOldTree();
    // The comment and the bare text are passed over. The name one appears twice and keeps the
    // later 3, and x\y comes before x, so the value mid has to go into a key that already exists
    // as a parent.
    Import(InTree("<!-- a comment -->text" + Value("", "one", "4", "1") +
                  Value("", "two", "1", "second") + Value("", "one", "4", "3") +
                  Value("x\\y", "deep", "4", "4") + Value("x", "mid", "3", "FF")));
    TreeSnapshot expected;
    expected[u""][u"one"] = regtest::Dword(3);
    expected[u""][u"two"] = regtest::Sz(u"second");
    expected[u"x"][u"mid"] = regtest::Binary("\xFF");
    expected[u"x\\y"][u"deep"] = regtest::Dword(4);
    // The seeded old values are not in the expected tree, so the comparison also shows that they
    // are gone.
    EXPECT_EQ(regtest::Snapshot(kAuthUsers), expected);
}

// The keys and values in which two snapshots differ, one line each: what a large tree's
// comparison shows instead of both trees whole.
std::string Differences(const TreeSnapshot& actual, const TreeSnapshot& expected) {
    std::string out;
    // The first pass goes through the expected keys and reports what is missing, what differs and
    // what is too much inside them; a missing key gets one line without its values. The second
    // pass finds the keys that nobody expected. Equal snapshots give an empty text.
    for (const auto& [key, values] : expected) {
        const auto found = actual.find(key);
        if (found == actual.end()) {
            out += kvtest::U8(key) + ": missing\n";
            continue;
        }
        for (const auto& [name, value] : values) {
            const auto got = found->second.find(name);
            if (got == found->second.end() || !(got->second == value))
                out += kvtest::U8(key) + "\\" + kvtest::U8(name) +
                       (got == found->second.end() ? ": missing\n" : ": other data\n");
        }
        for (const auto& [name, unused] : found->second)
            if (values.count(name) == 0)
                out += kvtest::U8(key) + "\\" + kvtest::U8(name) + ": not expected\n";
    }
    for (const auto& [key, unused] : actual)
        if (expected.count(key) == 0)
            out += kvtest::U8(key) + ": not expected\n";
    return out;
}

// A large tree is written in two parts at once where the registry allows it. Whatever the
// parts, every value lands with its own data, a value named twice holds the later data, and a
// key named in two spellings has the first one.
TEST_F(TreeImportTest, ALargeTreeLandsAsWrittenInFileOrder) {
    // Kept as separate fields because the XML and the expected snapshot are both built from them.
    struct Child {
        std::string key;
        std::string name;
        std::string type;
        std::string data;
        const char* enc;
    };
    // 40 keys of 10 values: dwords, strings, binaries, string lists and protected strings (80,
    // enough to be opened in two parts).
    auto tree = [] {
        std::vector<Child> children;
        // The key follows from i / 10 and the kind from i % 5, so a key holds two values of each
        // kind: group3 has value30 to value39, with value34 and value39 protected.
        for (size_t i = 0; i < 400; ++i) {
            const std::string key = "group" + std::to_string(i / 10);
            const std::string name = "value" + std::to_string(i);
            const std::string n = std::to_string(i);
            switch (i % 5) {
                case 0:
                    children.push_back({key, name, "4", n, nullptr});
                    break;
                case 1:
                    children.push_back({key, name, "1", "text " + n, nullptr});
                    break;
                case 2: {
                    // The data is 0A and then the number's digits as ASCII codes: value42 gets
                    // 0A3432. The expected side rebuilds the same bytes from the name, taking what
                    // follows its five letters.
                    std::string hex = "0A";
                    for (const char digit : n)
                        hex += "3" + std::string(1, digit);  // the digit's ASCII code
                    children.push_back({key, name, "3", hex, nullptr});
                    break;
                }
                case 3:
                    // The letter a with its terminator and the zero that closes the list.
                    children.push_back({key, name, "7", "610000000000", nullptr});
                    break;
                default:
                    children.push_back(
                        {key, name, "1", Protected(kvtest::U16("secret " + n)), "1"});
            }
        }
        return children;
    };
    struct Case {
        const char* what;
        std::vector<Child> children;
    };
    // The replaced children go into group0, whose other values stand at the very start of the
    // list. Both write the same name, so the later text has to win even if the two halves are
    // written at the same time.
    std::vector<Child> twice = tree();
    // At the end of the first half and at the start of the second.
    twice[198] = {"group0", "again", "1", "first", nullptr};
    twice[200] = {"group0", "again", "1", "later", nullptr};
    std::vector<Child> spelled = tree();
    // The children just before this one, 190 to 199, use the key group19. The upper-case spelling
    // has to reach that same key and must not change how its name is stored.
    spelled[200] = {"GROUP19", "other", "4", "7", nullptr};
    const Case cases[] = {
        {"every type", tree()},
        {"a value named on both sides", twice},
        {"a key spelled two ways on both sides", spelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string children;
        TreeSnapshot expected;
        // Adds an entry without values: the top key exists and is part of the snapshot although
        // the values all lie in subkeys.
        expected[u""];
        std::map<std::string, std::u16string> spellings;  // lower-cased key: its first spelling
        for (const Child& child : c.children) {
            children += Value(child.key, child.name, child.type, child.data, child.enc);
            std::string lower = child.key;
            for (char& ch : lower)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // An emplace for a key already in the map changes nothing and returns the entry that
            // is there, so GROUP19 yields group19.
            const std::u16string key =
                spellings.emplace(lower, kvtest::U16(child.key)).first->second;
            const std::u16string name = kvtest::U16(child.name);
            const unsigned long number = std::strtoul(child.data.c_str(), nullptr, 10);
            // Tested before the type, because protected strings also have type 1. Their text is
            // rebuilt from the name: value4 stands for "secret 4".
            if (child.enc != nullptr)
                expected[key][name] =
                    RawValue{regtest::kProtectedMark,
                             regtest::SzBytes(kvtest::U16("secret " + child.name.substr(5)))};
            else if (child.type == "4")
                expected[key][name] = regtest::Dword(static_cast<DWORD>(number));
            else if (child.type == "1")
                expected[key][name] = regtest::Sz(kvtest::U16(child.data));
            else if (child.type == "3")
                expected[key][name] = regtest::Binary("\x0A" + child.name.substr(5));
            else
                expected[key][name] =
                    RawValue{REG_MULTI_SZ, regtest::WideBytes(std::u16string(u"a\0\0", 3))};
        }
        Import(InTree(children));
        // The text names the differing keys and values, so a failure stays readable with 400
        // values in the tree.
        EXPECT_EQ(Differences(regtest::Snapshot(kAuthUsers), expected), "");
    }
}

// Each key text is made with every level of its path, and a key named again (in another letter
// case, or as the parent of a deeper one already made) is the key that is there.
TEST_F(TreeImportTest, EachKeyTextReachesEveryLevelOfItsPath) {
    // The first child makes p and p\q on its way down to p\q\r. The later P\Q, p and p\Q\R have to
    // find these keys, and the stored names keep the spelling they were first made with.
    Import(InTree(Value("p\\q\\r", "deep", "4", "1") + Value("P\\Q", "mid", "4", "2") +
                  Value("p\\q\\r\\s", "deeper", "4", "3") + Value("p", "top", "4", "4") +
                  Value("p\\Q\\R", "again", "4", "5") + Value("t\\u", "other", "4", "6")));
    TreeSnapshot expected;
    expected[u""];
    expected[u"p"][u"top"] = regtest::Dword(4);
    expected[u"p\\q"][u"mid"] = regtest::Dword(2);
    expected[u"p\\q\\r"][u"deep"] = regtest::Dword(1);
    expected[u"p\\q\\r"][u"again"] = regtest::Dword(5);
    expected[u"p\\q\\r\\s"][u"deeper"] = regtest::Dword(3);
    // Holds no value of its own but exists as the parent of u, so the snapshot lists it.
    expected[u"t"];
    expected[u"t\\u"][u"other"] = regtest::Dword(6);
    EXPECT_EQ(regtest::Snapshot(kAuthUsers), expected);
}

TEST_F(TreeImportTest, AnEmptyTreeElementDeletesTheKey) {
    // The third document does have a child, but one of a type that is not imported, and it counts
    // as empty just the same.
    for (const std::string& children :
         {std::string(), std::string("<!-- none -->"), Value("", "v", "2", "not imported")}) {
        SCOPED_TRACE(children);
        // Seeded in each round, as the round before has deleted the key.
        SeedOldTree();
        Import(InTree(children));
        EXPECT_FALSE(regtest::KeyExists(kAuthUsers));
        // The deletion stops at the tree's own key and leaves its parent.
        EXPECT_TRUE(regtest::KeyExists(regtest::kEsnac));
    }
}

TEST_F(TreeImportTest, KeyTextsStayBelowTheTreesKey) {
    regtest::WriteRaw(regtest::kEsnac, u"outside", regtest::Sz(u"untouched"));
    // The registry knows no notation for a parent key, so two dots are an ordinary key name: the
    // second child makes three nested keys below the tree instead of climbing to KV_ESNAC. In the
    // third, the empty pieces between backslashes are dropped, leaving lead and double.
    Import(InTree(Value("..", "up", "4", "1") + Value("..\\..\\KV_ESNAC", "far", "4", "2") +
                  Value("\\lead\\\\double\\", "odd", "4", "3")));
    TreeSnapshot expected;
    expected[u".."][u"up"] = regtest::Dword(1);
    expected[u"..\\.."];
    expected[u"..\\..\\KV_ESNAC"][u"far"] = regtest::Dword(2);
    expected[u"lead"];
    expected[u"lead\\double"];
    // Not const, because indexing it further down adds an empty entry when lead\double is not
    // there.
    TreeSnapshot tree = regtest::Snapshot(kAuthUsers);
    // The top key has no values to compare, and the expected tree has no entry for it.
    tree.erase(u"");
    // The key with doubled and surrounding backslashes may or may not be opened by the
    // registry; what matters is that it lands below the tree or nowhere.
    if (tree[u"lead\\double"].count(u"odd") != 0)
        expected[u"lead\\double"][u"odd"] = regtest::Dword(3);
    EXPECT_EQ(tree, expected);
    EXPECT_EQ(ReadRaw(regtest::kEsnac, u"outside"), regtest::Sz(u"untouched"));
    // If two dots did climb, both names would land exactly here: one level up from auth_users is
    // KV_ESNAC, and two levels up and down again is the same key.
    EXPECT_FALSE(ReadRaw(regtest::kEsnac, u"up"));
    EXPECT_FALSE(ReadRaw(regtest::kEsnac, u"far"));
}

TEST_F(TreeImportTest, NothingChangesWhenTheElementIsNotThere) {
    SeedOldTree();
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);
    struct Case {
        const char* what;
        std::string xml;
        std::u16string elementPath;
    };
    // A missing element is not the same as an empty one: the empty one deletes the key, while here
    // there is nothing to import and the old tree stays. Element names are compared with case,
    // unlike the names of registry keys.
    const Case cases[] = {
        {"other root",
         "<configuration><endpoint_control><auth_users/></endpoint_control></configuration>",
         kTreeElement},
        {"missing tree element",
         "<tallowin_configuration><endpoint_control><users>" + Value("", "v", "4", "1") +
             "</users></endpoint_control></tallowin_configuration>",
         kTreeElement},
        {"element names compare with case", InTree(""), u"endpoint_control\\Auth_Users"},
        {"missing section", InTree(""), u"other\\auth_users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Import(c.xml, c.elementPath);
        EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
    }
}

TEST_F(TreeImportTest, ElementPathSkipsEmptyPieces) {
    // Split at the backslashes, the path has empty pieces at both ends and in the middle; what
    // remains is the usual path of two names.
    Import(InTree(Value("", "v", "4", "5")), u"\\endpoint_control\\\\auth_users\\");
    EXPECT_EQ(ReadRaw(kAuthUsers, u"v"), regtest::Dword(5));
}

TEST_F(TreeImportTest, FromAFile) {
    SeedOldTree();
    const std::string path = store.Dir().File("config.xml");
    kvtest::WriteFileBytes(path, InTree(Value("sub", "v", "1", "from file")));
    // Goes through the loading step as well, and the password is handed over directly instead of
    // being taken from the session.
    kvtest::ImportRegistryTreeFile(kvtest::U16(path), kPassword, kTreeElement, kAuthUsers);
    TreeSnapshot expected;
    // The top key is there as the parent of sub, but the old value in it is gone.
    expected[u""];
    expected[u"sub"][u"v"] = regtest::Sz(u"from file");
    EXPECT_EQ(regtest::Snapshot(kAuthUsers), expected);
}

TEST_F(TreeImportTest, AFileThatDoesNotLoadChangesNothing) {
    SeedOldTree();
    const TreeSnapshot before = regtest::Snapshot(kAuthUsers);
    const std::string broken = store.Dir().File("broken.xml");
    std::string text = InTree(Value("", "v", "4", "1"));
    // The 13 characters are the length of the closing tag, which is exchanged for one that does
    // not match its opening.
    text.replace(text.find("</auth_users>"), 13, "</users>");
    kvtest::WriteFileBytes(broken, text);
    // Nested far deeper than the parser can take on its stack: refused before it parses.
    const std::string deep = store.Dir().File("deep.xml");
    std::string nested = InTree(Value("", "v", "4", "1"));
    // The opening tags are gathered first and inserted in one step, since inserting them singly
    // would move the rest of the document 200000 times.
    std::string levels;
    for (int i = 0; i < 200000; ++i)
        levels += "<d>";
    nested.insert(nested.find("</auth_users>"), levels);
    kvtest::WriteFileBytes(deep, nested);
    // The third file is never created, so a file that cannot be opened is covered beside the two
    // that are refused for their content.
    for (const std::string& path : {broken, deep, store.Dir().File("missing.xml")}) {
        SCOPED_TRACE(path);
        kvtest::ImportRegistryTreeFile(kvtest::U16(path), kPassword, kTreeElement, kAuthUsers);
        EXPECT_EQ(regtest::Snapshot(kAuthUsers), before);
    }
}

TEST_F(TreeImportTest, WriteValueRecordsFailsOnlyWhenTheTopKeyCannotBeMade) {
    // A record with no key set, so its value belongs directly in the top key.
    std::vector<kv::ValueRecord> records(1);
    records[0].name = "v";
    records[0].type = REG_DWORD;
    records[0].number = 1;
    // The registry does not accept a key path that begins with a backslash, so the top key cannot
    // be created and there is nowhere to put the record.
    EXPECT_FALSE(kv::WriteValueRecords(records, {}, u"\\leading backslash"));
    // No records is a success, and the top key is still made. Leaving no key behind for an empty
    // tree is therefore not the work of this function.
    EXPECT_TRUE(kv::WriteValueRecords({}, {}, kAuthUsers));
    EXPECT_TRUE(regtest::KeyExists(kAuthUsers));
}

TEST_F(TreeImportTest, EnsureKeyPathCreatesEveryLevel) {
    // Leading, doubled and trailing backslashes give empty pieces, which are skipped, so the path
    // comes down to a, b and c, one below the other.
    kv::EnsureKeyPath(kAuthUsers, u"\\a\\\\b\\c\\");
    for (const char16_t* level : {u"a", u"a\\b", u"a\\b\\c"}) {
        SCOPED_TRACE(kvtest::U8(level));
        EXPECT_TRUE(regtest::KeyExists(Join(kAuthUsers, level)));
    }
}

}  // namespace
