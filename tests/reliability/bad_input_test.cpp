// Files that are malformed, huge, deeply nested or hostile, imported into a store that holds a
// configuration already: each gives its expected result, and where the file must be refused the
// store is exactly as it was.
#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvconfigd.h"
#include "regtree/protected_value.h"
#include "reliability/reliability_support.h"
#include "session/call_session.h"
#include "support/scratch_store.h"
#include "utilsdll.h"

namespace {

// The baseline and every row are imported with this password. CutTagToken and OddToken are
// protected with it too, so those two fail to decode because of the damage to the text and not
// because of the password.
const char16_t kPassword[] = u"import-password";
const char16_t kEsnac[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC";
const char16_t kAuthUsers[] = u"software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users";
// The bracket is left open on purpose: as a prefix it matches the dump lines of the subtree's own
// key and those of the keys below it. A check that wants one exact key adds the rest of the path
// and the closing bracket.
const char kAuthUsersDump[] = "[HKLM\\software\\Quillmar\\Tallowin\\KV_ESNAC\\auth_users";

std::string Fixture(const std::string& name) {
    return kvtest::ReadFileBytes(std::string(KV_TEST_FIXTURES) + "/" + name);
}

// A section around inner (its elements), with the root and the section element.
std::string Section(const std::string& inner, const std::string& rootAttributes = "") {
    // The inner text goes in unescaped, so a row can pass broken markup, such as crossed end tags,
    // and still have a sound root and section around it.
    return "<tallowin_configuration" + rootAttributes + ">\n<endpoint_control>\n" + inner +
           "\n</endpoint_control>\n</tallowin_configuration>\n";
}

// vdom first, so that a file that is imported shows it, then levels of nesting in all.
std::string Nested(size_t levels) {
    // The count must be at least 2, because the subtraction is unsigned and would wrap to a huge
    // number. Nested(256) writes 254 "a" elements, which with the root and the section makes 256
    // levels, the deepest that is expected to import.
    const size_t inner = levels - 2;  // the root and the section are two levels
    return Section("<vdom>deep</vdom>" + kvrel::Repeat("<a>", inner) +
                   kvrel::Repeat("</a>", inner));
}

std::string WithAttributes(size_t count) {
    std::string attributes;
    // The names a0, a1 and so on are all different. XML forbids a repeated attribute name, so with
    // duplicates the file would be malformed whatever the number of attributes.
    for (size_t i = 0; i < count; ++i)
        attributes += " a" + std::to_string(i) + "=\"x\"";
    return Section("<vdom" + attributes + ">attributes</vdom>");
}

std::string Protected(const std::u16string& plain, const std::u16string& password) {
    std::u16string text;
    // An ASSERT cannot stand in a function that returns a value, so a failed protection is
    // recorded as a test failure and the function still returns whatever the text holds.
    EXPECT_TRUE(kv::ProtectElementText(plain, password, text));
    return kvtest::U8(text);
}

// The element path here and the registry value that TokenIs reads belong together: the text put
// into cloud_token is expected back in client_token below the cloud_client key.
std::string Token(const std::string& text) {
    return Section("<skyhold><cloud_token>" + text + "</cloud_token></skyhold>");
}

std::string BinaryValue(const std::string& data) {
    return Section("<auth_users><value key=\"\" name=\"bin\" type=\"3\" data=\"" + data +
                   "\" /></auth_users>");
}

// A missing key and a value that cannot be read both give nullopt, which keeps them apart from a
// value that is present but empty. The text is taken up to its first zero character, since no
// length comes with it.
std::optional<std::u16string> ReadString(const std::u16string& key, const std::u16string& name) {
    HKEY handle = reg_openkeyW(HKEY_LOCAL_MACHINE, key.c_str());
    if (handle == nullptr)
        return std::nullopt;
    WCHAR* text = nullptr;
    std::optional<std::u16string> result;
    if (reg_getstringW(handle, name.c_str(), &text, 0) && text != nullptr)
        result = std::u16string(reinterpret_cast<const char16_t*>(text));
    // The buffer is released whether or not the read succeeded, and only after its content has
    // been copied into the result.
    if (text != nullptr)
        reg_free(text);
    reg_closekeyW(handle);
    return result;
}

std::optional<std::string> ReadBinary(const std::u16string& key, const std::u16string& name) {
    HKEY handle = reg_openkeyW(HKEY_LOCAL_MACHINE, key.c_str());
    if (handle == nullptr)
        return std::nullopt;
    BYTE* data = nullptr;
    DWORD bytes = 0;
    std::optional<std::string> result;
    // The length is passed on with the bytes, so zero bytes inside the data survive. The row with
    // "zz1G" depends on this, as its first expected byte is zero.
    if (reg_getbinaryW(handle, name.c_str(), &data, &bytes))
        result = std::string(reinterpret_cast<const char*>(data), bytes);
    if (data != nullptr)
        reg_free(data);
    reg_closekeyW(handle);
    return result;
}

std::vector<std::string> Lines(const std::string& dump, const std::string& prefix) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        // Without this the last line of a dump that has no final newline would never end the loop:
        // npos + 1 wraps to 0 and the search would start again from the top.
        if (end == std::string::npos)
            end = dump.size();
        const std::string line = dump.substr(start, end - start);
        // The search may match at position 0 only, so a prefix that turns up later in a line, for
        // example inside a value's data, does not count.
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// What a row sees after its import.
struct Outcome {
    std::string before;  // the dump before the import
    std::string after;
    double seconds = 0;
};

// kUnchanged compares the whole dump before and after the import. kAny compares nothing and does
// not demand a change, so what the store should hold is left to the row's check.
enum class Store { kUnchanged, kAny };

// The file is a function and not a string, so the inputs of many megabytes are built one at a time
// when their row runs instead of all being held in the table.
struct ImportRow {
    const char* name;
    std::function<std::string()> file;
    int32_t result;
    Store store;
    std::function<void(const Outcome&)> check;  // may be empty
};

// Comparing optionals makes a missing key or value an ordinary mismatch with the expected text,
// with no empty optional to dereference.
void VdomIs(const char16_t* expected) {
    EXPECT_EQ(ReadString(kEsnac, u"vdom"), std::optional<std::u16string>(expected));
}

void TokenIs(const std::string& expected) {
    EXPECT_EQ(ReadString(std::u16string(kEsnac) + u"\\cloud_client", u"client_token"),
              std::optional<std::u16string>(kvtest::U16(expected)));
}

const std::string& GarbledToken() {
    static const std::string text = "EncX NOT-HEX!";
    return text;
}
// The static keeps one text for the whole run. The row's file and its check both call this
// function, so they compare the very same token even if protecting a text twice were to give two
// different results.
const std::string& OtherPasswordToken() {
    static const std::string text = Protected(u"secret-token", u"another-password");
    return text;
}
// Four characters are two whole pairs of hexadecimal digits, so the remaining digits still pair up
// and only the tag at the end is short. OddToken takes off one character and breaks the last pair
// instead.
const std::string& CutTagToken() {
    static const std::string full = Protected(u"secret-token", kPassword);
    static const std::string text = full.substr(0, full.size() - 4);
    return text;
}
const std::string& OddToken() {
    static const std::string full = Protected(u"secret-token", kPassword);
    static const std::string text = full.substr(0, full.size() - 1);
    return text;
}

const std::vector<ImportRow>& ImportRows() {
    static const std::vector<ImportRow> rows = {
        {"root element never closed",
         [] { return std::string("<tallowin_configuration><endpoint_control><vdom>x</vdom>"); }, 2,
         Store::kUnchanged, nullptr},
        {"end tags crossed", [] { return Section("<vdom>x</endpoint_control></vdom>"); }, 2,
         Store::kUnchanged, nullptr},
        {"cut in the middle of the section",
         [] {
             // The cut is made by bytes, wherever the middle falls; the first half has at least
             // lost the end tag of the root, which is enough to make the file malformed.
             const std::string full = Fixture("export/full_section.xml");
             return full.substr(0, full.size() / 2);
         },
         2, Store::kUnchanged, nullptr},
        {"cut inside a tag name",
         [] { return std::string("<tallowin_configuration>\n<endpoint_con"); }, 2,
         Store::kUnchanged, nullptr},
        {"empty file", [] { return std::string(); }, 2, Store::kUnchanged, nullptr},
        {"UTF-16LE with its byte-order mark",
         [] { return std::string("\xFF\xFE") + kvrel::Utf16Le(Section("<vdom>utf16</vdom>")); }, 2,
         Store::kUnchanged, nullptr},
        // Read as the parser reads files, up to the first zero byte: a lone "<", no section.
        {"UTF-16LE without a byte-order mark",
         [] { return kvrel::Utf16Le(Section("<vdom>utf16</vdom>")); }, 0, Store::kUnchanged,
         nullptr},
        {"UTF-8 byte-order mark", [] { return "\xEF\xBB\xBF" + Section("<vdom>bom</vdom>"); }, 0,
         Store::kAny, [](const Outcome&) { VdomIs(u"bom"); }},
        {"element text of 10 MB",
         [] { return Section("<vdom>" + std::string(10u << 20, 'v') + "</vdom>"); }, 0, Store::kAny,
         [](const Outcome&) {
             // Only the length, 10,485,760 characters, is compared, so a failure prints two
             // numbers and not the text itself. The ASSERT leaves just this check, before an empty
             // optional could be dereferenced.
             const auto vdom = ReadString(kEsnac, u"vdom");
             ASSERT_TRUE(vdom.has_value());
             EXPECT_EQ(vdom->size(), 10u << 20);
         }},
        {"element with 100,000 attributes", [] { return WithAttributes(100000); }, 2,
         Store::kUnchanged, [](const Outcome& o) { EXPECT_LT(o.seconds, 5.0); }},
        {"element with 256 attributes", [] { return WithAttributes(256); }, 0, Store::kAny,
         [](const Outcome&) { VdomIs(u"attributes"); }},
        {"100,000 sibling elements",
         [] {
             std::string addresses;
             for (int i = 0; i < 100000; ++i)
                 addresses += "<address>10." + std::to_string(i / 256 % 256) + "." +
                              std::to_string(i % 256) + ".0/24</address>";
             return Section("<onnet_addresses>" + addresses + "</onnet_addresses>");
         },
         0, Store::kAny,
         [](const Outcome& o) {
             // This value can exist only if repeated addresses keep entries of their own; merged,
             // they would leave 65,536 at most.
             EXPECT_TRUE(ReadString(kEsnac, u"SUBNET99999").has_value());
             EXPECT_LT(o.seconds, 30.0);
         }},
        {"nesting of 255 levels", [] { return Nested(255); }, 0, Store::kAny,
         [](const Outcome&) { VdomIs(u"deep"); }},
        {"nesting of 256 levels", [] { return Nested(256); }, 0, Store::kAny,
         [](const Outcome&) { VdomIs(u"deep"); }},
        {"nesting of 257 levels", [] { return Nested(257); }, 2, Store::kUnchanged, nullptr},
        {"nesting of 100,000 levels", [] { return Nested(100000); }, 2, Store::kUnchanged, nullptr},
        // Hexadecimal data is read pair by pair as strtol reads it; an odd last digit is dropped.
        {"binary value of odd-length hexadecimal", [] { return BinaryValue("ABC"); }, 0,
         Store::kAny,
         [](const Outcome&) {
             EXPECT_EQ(ReadBinary(kAuthUsers, u"bin"), std::optional<std::string>("\xAB"));
         }},
        {"binary value of text that is not hexadecimal", [] { return BinaryValue("zz1G"); }, 0,
         Store::kAny,
         [](const Outcome&) {
             // "zz" has no digit to read and gives 0, and "1G" stops at the G and gives 1. The
             // explicit length 2 is needed because a plain literal would end at its leading zero
             // byte.
             EXPECT_EQ(ReadBinary(kAuthUsers, u"bin"),
                       std::optional<std::string>(std::string("\x00\x01", 2)));
         }},
        {"binary value of 10 MB of hexadecimal",
         [] { return BinaryValue(kvrel::Repeat("5A", 5u << 20)); }, 0, Store::kAny,
         [](const Outcome&) {
             // Each pair "5A" is the byte 0x5A, the letter Z, so 10 MB of digits become 5,242,880
             // bytes.
             const auto data = ReadBinary(kAuthUsers, u"bin");
             ASSERT_TRUE(data.has_value());
             EXPECT_EQ(*data, std::string(5u << 20, 'Z'));
         }},
        // A protected text that does not decode is kept as it came, never half-decoded.
        {"\"EncX \" token of garbage", [] { return Token(GarbledToken()); }, 0, Store::kAny,
         [](const Outcome&) { TokenIs(GarbledToken()); }},
        {"\"EncX \" token under another password", [] { return Token(OtherPasswordToken()); }, 0,
         Store::kAny, [](const Outcome&) { TokenIs(OtherPasswordToken()); }},
        {"\"EncX \" token with its tag cut short", [] { return Token(CutTagToken()); }, 0,
         Store::kAny, [](const Outcome&) { TokenIs(CutTagToken()); }},
        {"\"EncX \" token of odd length", [] { return Token(OddToken()); }, 0, Store::kAny,
         [](const Outcome&) { TokenIs(OddToken()); }},
        {"\"EncX \" token of 10 MB of hexadecimal",
         [] { return Token("EncX " + kvrel::Repeat("A5", 5u << 20)); }, 0, Store::kAny,
         [](const Outcome& o) { EXPECT_LT(o.seconds, 30.0); }},
        // A subtree with a protected value that does not decrypt is not imported at all.
        {"subtree value under another password",
         [] {
             std::u16string text;
             EXPECT_TRUE(kv::ProtectElementText(u"x", u"another-password", text));
             return Section(
                 "<auth_users><value key=\"k\" name=\"secret\" type=\"1\" enc=\"1\" "
                 "data=\"" +
                 kvtest::U8(text) +
                 "\" /><value key=\"k\" name=\"plain\" type=\"4\" data=\"1\" />"
                 "</auth_users>");
         },
         0, Store::kAny,
         [](const Outcome& o) {
             // The value "plain" could be read without trouble, but it must not arrive either. The
             // lines are compared with those from before, not with an empty list, because the
             // baseline already put a value into this subtree. The import as a whole still reports
             // 0.
             EXPECT_EQ(Lines(o.after, kAuthUsersDump), Lines(o.before, kAuthUsersDump));
         }},
        {"value names of 259, 260 and 1,000 characters",
         [] {
             std::string values;
             for (size_t length : {259u, 260u, 1000u})
                 values += "<value key=\"long\" name=\"" + std::string(length, 'n') +
                           "\" type=\"4\" data=\"" + std::to_string(length) + "\" />";
             return Section("<auth_users>" + values + "</auth_users>");
         },
         0, Store::kAny,
         [](const Outcome& o) {
             // Every name lands whole, none cut to a shorter one.
             const auto lines = Lines(o.after, std::string(kAuthUsersDump) + "\\long] ");
             // Names cut to a common length would fall on one value of the same key, so fewer than
             // three lines would show it. The loop below then pins each name between the bracket
             // and the type, where a longer or shorter run of n does not match.
             ASSERT_EQ(lines.size(), 3u);
             for (size_t length : {259u, 260u, 1000u})
                 EXPECT_TRUE(
                     kvrel::Contains(o.after, "\\long] " + std::string(length, 'n') + " = 4:"))
                     << length;
         }},
        // A key attribute is a path of names below the subtree's key: ".." is a name like any
        // other, and no key outside the subtree is made.
        {"key attributes that try to climb out of the subtree",
         [] {
             std::string values;
             for (const char* key : {"..\\..\\x", "\\..\\y", "..", "../../z", "C:\\w", "a\\\\b"})
                 values += std::string("<value key=\"") + key +
                           "\" name=\"climb\" type=\"4\" data=\"1\" />";
             return Section("<auth_users>" + values + "</auth_users>");
         },
         0, Store::kAny,
         [](const Outcome& o) {
             const auto before = Lines(o.before, "[");
             for (const std::string& line : Lines(o.after, "[")) {
                 // A dump line that ends in a bracket stands for a key, while a value's line goes
                 // on with its name and data. Lines already there before the import are passed
                 // over, so only new keys are judged. Taking the last character is fine because
                 // every line here starts with a bracket.
                 if (line.back() != ']' ||
                     std::find(before.begin(), before.end(), line) != before.end())
                     continue;
                 EXPECT_EQ(line.rfind(kAuthUsersDump, 0), 0u) << "new key outside: " << line;
             }
             // This shows that the dots were kept as names and not dropped or resolved. The data
             // is the number 1 as four bytes, lowest first.
             EXPECT_TRUE(kvrel::Contains(
                 o.after, std::string(kAuthUsersDump) + "\\..\\..\\x] climb = 4:01000000"));
         }},
    };
    return rows;
}

// A store with a configuration in it: the component, settings, a token and a subtree.
void SetUpBaseline(const kvtest::ScratchStore& store) {
    HKEY component =
        reg_createkeyW(HKEY_LOCAL_MACHINE, u"software\\Quillmar\\Tallowin\\components\\10");
    ASSERT_NE(component, nullptr);
    ASSERT_TRUE(reg_setDWORDW(component, u"installed", 1));
    ASSERT_TRUE(reg_setDWORDW(component, u"enabled", 1));
    reg_closekeyW(component);
    const std::string path = store.Dir().File("baseline.xml");
    std::string file = Fixture("export/full_section.xml");
    // The subtree has to go inside the section, so it is inserted just before the section's end
    // tag; appended to the file it would stand after the root.
    const size_t end = file.find("</endpoint_control>");
    ASSERT_NE(end, std::string::npos);
    file.insert(end,
                "<auth_users><value key=\"base\" name=\"kept\" type=\"1\" data=\"base\" />"
                "</auth_users>\n");
    kvtest::WriteFileBytes(path, file);
    const std::u16string wide = kvtest::U16(path);
    ASSERT_EQ(ImportFromXml(reinterpret_cast<const kv_wchar*>(wide.c_str()), nullptr,
                            reinterpret_cast<const kv_wchar*>(kPassword), nullptr),
              0);
}

// Each row gets a new store and its own baseline, so nothing one file imports can be seen by the
// next. SCOPED_TRACE puts the row's name on failures, including those raised inside its check.
TEST(BadInputTest, EachFileGivesItsResultAndARefusedOneChangesNothing) {
    for (const ImportRow& row : ImportRows()) {
        SCOPED_TRACE(row.name);
        kvtest::ScratchStore store;
        SetUpBaseline(store);
        // Reset after the baseline import, so that nothing this import or an earlier row left in
        // the session's field reaches the import under test.
        kv::Session().invalidValue = 0;

        Outcome outcome;
        outcome.before = kvrel::DumpRegistry();
        const std::string path = store.Dir().File("input.xml");
        kvtest::WriteFileBytes(path, row.file());
        const std::u16string wide = kvtest::U16(path);
        // The clock starts once the input has been built and written and stops before the second
        // dump, so the time limits in the rows apply to the import alone.
        const auto start = std::chrono::steady_clock::now();
        const int32_t result =
            ImportFromXml(reinterpret_cast<const kv_wchar*>(wide.c_str()), nullptr,
                          reinterpret_cast<const kv_wchar*>(kPassword), nullptr);
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        outcome.after = kvrel::DumpRegistry();

        EXPECT_EQ(result, row.result);
        if (row.store == Store::kUnchanged) {
            // The dumps are compared inside EXPECT_TRUE so that a failure gives the short message
            // and does not print both dumps in full.
            EXPECT_TRUE(outcome.after == outcome.before) << "the store changed";
        }
        // Rows without a check hold an empty function, and calling one would throw
        // std::bad_function_call.
        if (row.check)
            row.check(outcome);
    }
}

}  // namespace
