// Loading the compliance rules from KV_ESNAC\Sig and writing them as the nac element.
#include <tinyxml.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "endpoint_control/export_test_support.h"
#include "regtree/xml_writer.h"
#include "signatures/signature_export.h"
#include "signatures/signature_rules.h"

namespace {

using namespace exporttest;
using kvtest::U16;

// The three rule keys hang below this one, so the tests that loop over cases delete this whole
// tree under HKEY_LOCAL_MACHINE between cases. Without that, values of one case would be exported
// with the next.
const std::u16string kSig = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\Sig";
const std::u16string kProcessKey = kSig + u"\\Process";
const std::u16string kFileKey = kSig + u"\\File";
const std::u16string kRegKey = kSig + u"\\Reg";

// 64 hexadecimal digits, 32 bytes once decoded. The letter case is mixed, so a test that expects
// this text back unchanged also shows that the export leaves the digits' case alone.
const char16_t kDigest64[] = u"0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";

// What one process rule holds in the registry. A field that is nullopt writes no value at all,
// while an empty string is stored as an empty value; the tests tell the two apart.
struct ProcessSetup {
    std::u16string subkey;
    std::optional<std::u16string> id;
    std::optional<std::u16string> name;
    std::optional<std::u16string> rule;
    std::vector<std::u16string> signatures;
};

// The key is created first, so a rule whose fields are all unset still exists as a subkey that the
// enumeration finds.
void AddProcess(const ProcessSetup& p) {
    const std::u16string key = kProcessKey + u"\\" + p.subkey;
    CreateKey(key);
    if (p.id)
        SetString(key, u"id", *p.id);
    if (p.name)
        SetString(key, u"name", *p.name);
    if (p.rule)
        SetString(key, u"rule", *p.rule);
    // Signatures take the value names "1", "2" and so on from their position, next to id, name and
    // rule in the same key. An empty list writes no numbered value.
    for (size_t i = 0; i < p.signatures.size(); ++i)
        SetString(key, U16(std::to_string(i + 1)), p.signatures[i]);
}

// File and registry rules have no subkey of their own: each is one numbered value directly under
// the key, the first element becoming "1".
void AddValues(const std::u16string& key, const std::vector<std::u16string>& values) {
    CreateKey(key);
    for (size_t i = 0; i < values.size(); ++i)
        SetString(key, U16(std::to_string(i + 1)), values[i]);
}

// Tests fill the registry with the helpers above, call Export, and read the resulting TinyXML
// tree.
class RulesExport : public kvtest::StoreTest {
protected:
    // Writes nac into an open element and returns nac.
    const TiXmlElement* Export() {
        // Each call replaces the writer and with it the former document, so elements returned by
        // an earlier call must not be used after this point.
        writer = std::make_unique<kv::CXmlWriter>();
        writer->OpenElement(u"endpoint_control");
        // The lookup below starts at Top(), so it counts on the rules export closing each element
        // it opened and leaving endpoint_control on top.
        kv::ExportSignatureRules(*writer);
        return Find(writer->Top(), "nac");
    }

    // Gives "name=value" texts in the order the element holds its attributes. Comparing the whole
    // vector therefore checks order and also that no further attribute was written.
    static std::vector<std::string> Attributes(const TiXmlElement* element) {
        std::vector<std::string> out;
        for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next())
            out.push_back(std::string(a->Name()) + "=" + a->Value());
        return out;
    }

    // Kept as a member because the returned elements belong to the writer's document and must
    // outlive Export.
    std::unique_ptr<kv::CXmlWriter> writer;
};

// Both signatures name the same image, once with a digest in upper and lower case and once without
// a star. The image name and the rule come out in lower case, the digest text as stored.
TEST_F(RulesExport, AProcessRuleCarriesItsNameRuleAndSignatures) {
    AddProcess({u"0",
                u"P1",
                u"Editor",
                u"ABSENT",
                {u"Notepad.EXE*" + std::u16string(kDigest64), u"notepad.exe"}});
    const TiXmlElement* nac = Export();
    ASSERT_NE(nac, nullptr);
    // Comparing vectors fixes the order of the groups too, not just their presence.
    EXPECT_EQ(ChildNames(nac), (std::vector<std::string>{"processes", "files", "registry"}));

    const auto processes = ChildElements(Find(nac, "processes"));
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_EQ(Attributes(processes[0]),
              (std::vector<std::string>{"id=P1", "name=Editor", "rule=absent"}));
    const auto signatures = ChildElements(processes[0]);
    ASSERT_EQ(signatures.size(), 2u);
    EXPECT_EQ(Attributes(signatures[0]), std::vector<std::string>{"name=notepad.exe"});
    EXPECT_EQ(Text(signatures[0]), kvtest::U8(kDigest64));
    EXPECT_FALSE(IsCdata(signatures[0]));
    EXPECT_EQ(Attributes(signatures[1]), std::vector<std::string>{"name=notepad.exe"});
    // Data without a star still gives a signature, with an empty text in place of the digest.
    EXPECT_EQ(Text(signatures[1]), "");
}

// The data is an image name, optionally followed by a star and a digest. A digest that is present
// but malformed drops the signature as a whole; it is not kept by image name alone.
TEST_F(RulesExport, SignatureDataDecidesWhetherTheSignatureIsKept) {
    const std::u16string d64 = kDigest64;
    struct Case {
        const char* label;
        std::u16string data;
        const char* image;   // null: dropped
        std::string digest;  // text when kept
    };
    // 62 and 66 digits are whole bytes, 31 and 33 of them, yet both are dropped: the length must
    // be exactly 64. A star with nothing after it counts as no digest.
    const Case cases[] = {
        {"image and digest", u"Calc.exe*" + d64, "calc.exe", kvtest::U8(d64)},
        {"image alone", u"CALC.EXE", "calc.exe", ""},
        {"trailing star", u"calc.exe*", "calc.exe", ""},
        {"62 digits", u"calc.exe*" + d64.substr(0, 62), nullptr, ""},
        {"66 digits", u"calc.exe*" + d64 + u"00", nullptr, ""},
        {"not hexadecimal", u"calc.exe*" + std::u16string(64, u'z'), nullptr, ""},
        {"three pieces", u"a*b*c", nullptr, ""},
        {"only stars", u"**", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSig.c_str());
        // A second, good signature keeps the rule in the export either way.
        AddProcess({u"0", u"P", std::nullopt, std::nullopt, {c.data, u"keep.exe"}});
        const auto processes = ChildElements(Find(Export(), "processes"));
        ASSERT_EQ(processes.size(), 1u);
        const auto signatures = ChildElements(processes[0]);
        // The case's data is value "1" and keep.exe is value "2", so a dropped signature leaves
        // keep.exe as the single child, with no empty element in its place.
        if (c.image == nullptr) {
            ASSERT_EQ(signatures.size(), 1u);
            EXPECT_STREQ(signatures[0]->Attribute("name"), "keep.exe");
        } else {
            ASSERT_EQ(signatures.size(), 2u);
            EXPECT_STREQ(signatures[0]->Attribute("name"), c.image);
            EXPECT_EQ(Text(signatures[0]), c.digest);
        }
    }
}

// A rule needs an id and at least one usable signature. The first has no id, the second has only a
// 62-digit digest, the third has no signature at all, and only the fourth passes.
TEST_F(RulesExport, ProcessRulesWithoutIdOrUsableSignatureAreLeftOut) {
    AddProcess({u"0", std::nullopt, u"NoId", std::nullopt, {u"a.exe"}});
    AddProcess({u"1",
                u"Short",
                std::nullopt,
                std::nullopt,
                {u"b.exe*" + std::u16string(kDigest64).substr(0, 62)}});
    // All three descriptive values are present here, and the rule is still left out: id, name and
    // rule must not be taken for signatures.
    AddProcess({u"2", u"OnlyMeta", u"x", u"present", {}});
    AddProcess({u"3", u"Kept", std::nullopt, std::nullopt, {u"c.exe"}});
    const auto processes = ChildElements(Find(Export(), "processes"));
    ASSERT_EQ(processes.size(), 1u);
    EXPECT_STREQ(processes[0]->Attribute("id"), "Kept");
    // No name value: an empty name. No rule value: present.
    EXPECT_EQ(Attributes(processes[0]),
              (std::vector<std::string>{"id=Kept", "name=", "rule=present"}));
}

// Only "absent", in any letter case, gives absent. A missing value, an empty one and an unknown
// word all fall back to present.
TEST_F(RulesExport, RuleMarks) {
    const std::pair<std::optional<std::u16string>, const char*> cases[] = {
        {std::nullopt, "present"}, {u"absent", "absent"}, {u"AbSeNt", "absent"},
        {u"present", "present"},   {u"other", "present"}, {u"", "present"},
    };
    for (const auto& [rule, expected] : cases) {
        SCOPED_TRACE(expected);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSig.c_str());
        AddProcess({u"0", u"P", std::nullopt, rule, {u"x.exe"}});
        EXPECT_STREQ(Find(Export(), "processes/process")->Attribute("rule"), expected);
    }
}

// The data splits at stars into path and identifier, and both must be non-empty. For C:\a*F8*extra
// the third piece is ignored and the rule kept with F8, whereas a signature of three pieces is
// dropped.
TEST_F(RulesExport, FileRules) {
    AddValues(kFileKey, {u"C:\\x.txt*F7", u"C:\\no-id.txt", u"C:\\empty-id.txt*", u"*F9",
                         u"C:\\a*F8*extra", u""});
    const TiXmlElement* nac = Export();
    const auto paths = ChildElements(Find(nac, "files"));
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_STREQ(paths[0]->Attribute("id"), "F7");
    EXPECT_EQ(Text(paths[0]), "C:\\x.txt");
    // Paths are written as CDATA, unlike the digest text of a process signature.
    EXPECT_TRUE(IsCdata(paths[0]));
    EXPECT_STREQ(paths[1]->Attribute("id"), "F8");
    EXPECT_EQ(Text(paths[1]), "C:\\a");
    // The other groups are present and empty: rules of another kind do not bring the template.
    EXPECT_TRUE(ChildElements(Find(nac, "processes")).empty());
    EXPECT_TRUE(ChildElements(Find(nac, "registry")).empty());
}

// One overlong name is placed among the file values and another among a process rule's signatures,
// because both value loops have to get past it.
TEST_F(RulesExport, ValuesWithNamesLongerThan260CharactersArePassedOverAndTheRestKept) {
    // The long names come first in the enumeration.
    const std::u16string longName = u"0" + std::u16string(299, u'x');
    AddValues(kFileKey, {u"C:\\kept.txt*F1"});
    // The name has 1 + 299 = 300 characters. Since it is enumerated first, a loop that stopped at
    // it would lose F1 as well.
    SetString(kFileKey, longName, u"C:\\long.txt*F2");
    AddProcess({u"1", u"P1", u"proc", std::nullopt, {u"kept.exe"}});
    SetString(kProcessKey + u"\\1", longName, u"long.exe");

    const TiXmlElement* nac = Export();
    const auto files = ChildElements(Find(nac, "files"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_STREQ(files[0]->Attribute("id"), "F1");
    const auto processes = ChildElements(Find(nac, "processes"));
    ASSERT_EQ(processes.size(), 1u);
    const auto signatures = ChildElements(processes[0]);
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_STREQ(signatures[0]->Attribute("name"), "kept.exe");
}

// The data is a path, five backslashes and an identifier. Five are needed because a path holds
// single backslashes itself and may end in one.
TEST_F(RulesExport, RegistryRulesSplitAtTheFiveBackslashSeparator) {
    const std::u16string five = u"\\\\\\\\\\";
    struct Case {
        const char* label;
        std::u16string data;
        const char* path;  // null: left out
        const char* id;
    };
    const Case cases[] = {
        {"key path (six backslashes)", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\" + five + u"R1",
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\A\\", "R1"},
        {"value path", u"HKEY_LOCAL_MACHINE\\SOFTWARE\\A" + five + u"R1",
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\A", "R1"},
        {"empty identifier", u"HKLM\\B" + five, "HKLM\\B", ""},
        {"four backslashes", u"HKLM\\B\\\\\\\\R2", nullptr, nullptr},
        {"no separator", u"HKLM\\B\\R3", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSig.c_str());
        // The second rule is always usable. Without it, a case that is left out would bring the
        // template, whose empty path would also count as one child.
        AddValues(kRegKey, {c.data, u"HKLM\\Keep" + five + u"K"});
        const auto paths = ChildElements(Find(Export(), "registry"));
        if (c.path == nullptr) {
            ASSERT_EQ(paths.size(), 1u);
            EXPECT_STREQ(paths[0]->Attribute("id"), "K");
        } else {
            ASSERT_EQ(paths.size(), 2u);
            EXPECT_EQ(Text(paths[0]), c.path);
            EXPECT_STREQ(paths[0]->Attribute("id"), c.id);
            EXPECT_TRUE(IsCdata(paths[0]));
        }
    }
}

// The template has one blank entry in each group, and it appears only when no rule of any kind is
// usable.
TEST_F(RulesExport, WithoutUsableRulesTheTemplateIsWritten) {
    // Nothing at all, and entries of every kind that are all unusable.
    for (bool unusable : {false, true}) {
        SCOPED_TRACE(unusable);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSig.c_str());
        if (unusable) {
            // Each entry lacks one needed part: the process its id, the file value its star, the
            // registry value its five backslashes.
            AddProcess({u"0", std::nullopt, std::nullopt, std::nullopt, {u"a.exe"}});
            AddValues(kFileKey, {u"no-id"});
            AddValues(kRegKey, {u"no-separator"});
        }
        const TiXmlElement* nac = Export();
        ASSERT_NE(nac, nullptr);
        EXPECT_EQ(ChildNames(nac), (std::vector<std::string>{"processes", "files", "registry"}));
        const auto processes = ChildElements(Find(nac, "processes"));
        ASSERT_EQ(processes.size(), 1u);
        // The template's process has no name attribute at all, while a real rule without a name is
        // written with an empty one.
        EXPECT_EQ(Attributes(processes[0]), (std::vector<std::string>{"id=", "rule=present"}));
        const auto signatures = ChildElements(processes[0]);
        ASSERT_EQ(signatures.size(), 1u);
        EXPECT_EQ(Attributes(signatures[0]), std::vector<std::string>{"name="});
        EXPECT_EQ(Text(signatures[0]), "");
        for (const char* group : {"files", "registry"}) {
            const auto paths = ChildElements(Find(nac, group));
            ASSERT_EQ(paths.size(), 1u) << group;
            EXPECT_EQ(Attributes(paths[0]), std::vector<std::string>{"id="});
            EXPECT_EQ(Text(paths[0]), "");
        }
        // The template's empty paths carry no CDATA section, unlike the paths of real rules.
        EXPECT_FALSE(HoldsCdata(nac));
    }
}

// The order in which the registry layer enumerates subkeys and values.
std::vector<std::u16string> Enumerate(const std::u16string& path, bool subkeys) {
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    // A key that cannot be opened gives an empty list.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char16_t name[300] = {};
        // Set anew in each round, because the call overwrites it with the length of the name
        // found. Left as it was, a longer name after a short one would not fit and would end the
        // loop early.
        DWORD chars = 300;
        LSTATUS status =
            subkeys ? RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr)
                    : RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        // The end of the entries and any other error both stop the loop; the names read so far are
        // returned.
        if (status != ERROR_SUCCESS)
            break;
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

// The expected order is read from the registry itself, so the test does not depend on how the
// store sorts its names.
TEST_F(RulesExport, RulesFollowTheRegistryEnumerationOrder) {
    // Each identifier contains its subkey's name, which lets the loaded list be compared with the
    // enumerated names.
    for (const char16_t* subkey : {u"7", u"10", u"b", u"A", u"2"})
        AddProcess(
            {subkey, std::u16string(u"id-") + subkey, std::nullopt, std::nullopt, {u"x.exe"}});
    CreateKey(kFileKey);
    for (const char16_t* name : {u"9", u"10", u"z", u"1"})
        SetString(kFileKey, name, std::u16string(u"C:\\f*id-") + name);

    kv::SignatureList list;
    kv::LoadSignatureRules(list);
    std::vector<std::u16string> expected;
    // Process rules come before file rules: five of the first and four of the second, nine in all,
    // so index 8 is the last file rule.
    for (const std::u16string& subkey : Enumerate(kProcessKey, true))
        expected.push_back(u"id-" + subkey);
    for (const std::u16string& name : Enumerate(kFileKey, false))
        expected.push_back(u"id-" + name);
    std::vector<std::u16string> loaded;
    for (const auto& rule : list)
        loaded.push_back(rule->identifier);
    EXPECT_EQ(loaded, expected);
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[0]->type, kv::kProcessRule);
    EXPECT_EQ(list[8]->type, kv::kFileRule);

    // Loading again replaces what the list held.
    kv::LoadSignatureRules(list);
    // A load that appended would give 18 here.
    EXPECT_EQ(list.size(), 9u);
}

// Name and rule mark are stored on each signature, not on the rule object, which keeps only its
// identifier. Code that needs them has to read the signature.
TEST_F(RulesExport, ProcessSignaturesCarryTheirRulesFields) {
    AddProcess({u"0", u"P9", u"Viewer", u"absent", {u"VIEW.exe*" + std::u16string(kDigest64)}});
    kv::SignatureList list;
    kv::LoadSignatureRules(list);
    ASSERT_EQ(list.size(), 1u);
    // The list holds rules of several kinds through a common base; the cast gives null if this one
    // is not a process rule.
    auto* rule = dynamic_cast<kv::CProcesses*>(list[0].get());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->identifier, u"P9");
    EXPECT_EQ(rule->name, u"");
    EXPECT_EQ(rule->rule, kv::kRuleNotGiven);
    ASSERT_EQ(rule->signatures.size(), 1u);
    const kv::CProcessSignature& sig = *rule->signatures[0];
    EXPECT_EQ(sig.identifier, u"P9");
    EXPECT_EQ(sig.name, u"Viewer");
    EXPECT_EQ(sig.rule, kv::kRuleAbsent);
    EXPECT_EQ(sig.imageName, u"view.exe");
    // Two digits make one byte, first digits first. Byte 7 comes from "EF" and byte 31 from "ef",
    // so both letter cases decode alike.
    EXPECT_EQ(sig.digest[0], 0x01);
    EXPECT_EQ(sig.digest[7], 0xEF);
    EXPECT_EQ(sig.digest[31], 0xEF);
}

// The limit counts UTF-8 bytes, not characters, and a character that would cross it is left out
// whole.
TEST(AttributeText, CutsAt259BytesBeforeAWholeCharacter) {
    struct Case {
        const char* label;
        std::u16string value;
        size_t bytes;  // of the result
    };
    // In the last case 257 letters leave two bytes free and the next character needs four, so the
    // result stays at 257. For surrogate pairs, a 65th would end at byte 260.
    const Case cases[] = {
        {"short", u"abc", 3},
        {"259 ASCII", std::u16string(259, u'a'), 259},
        {"300 ASCII", std::u16string(300, u'a'), 259},
        // Two bytes each: 129 whole characters fit.
        {"two-byte characters", std::u16string(200, u'\u00e9'), 258},
        // Three bytes each: 86 fit (258 bytes); the 87th would end at 261.
        {"three-byte characters", std::u16string(100, u'\u20ac'), 258},
        // Surrogate pairs, four bytes each: 64 fit (256 bytes).
        {"four-byte characters",
         [] {
             std::u16string s;
             for (int i = 0; i < 70; ++i)
                 s += u"\U0001F600";
             return s;
         }(),
         256},
        {"ASCII then a four-byte character across the cut",
         std::u16string(257, u'a') + u"\U0001F600", 257},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = kv::AttributeText(c.value);
        EXPECT_EQ(text.size(), c.bytes);
        // What remains is a whole prefix of the full UTF-8 text.
        EXPECT_EQ(kvtest::U8(c.value).compare(0, text.size(), text), 0);
    }
}

// 150 characters of two bytes make 300 bytes; 129 of them fit, which gives 258. This shows that
// the export itself applies the cut to id.
TEST_F(RulesExport, LongIdentifiersAreCutInTheFile) {
    AddProcess({u"0", std::u16string(150, u'\u00e9'), std::nullopt, std::nullopt, {u"x.exe"}});
    const char* id = Find(Export(), "processes/process")->Attribute("id");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::string(id).size(), 258u);
}

}  // namespace
