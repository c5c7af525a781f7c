// CXmlWriter: where elements, texts, CDATA sections and comments land (checked by parsing the
// saved file back), protected texts, and the atomic save.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "regtree/protected_value.h"
#include "regtree/xml_writer.h"
#include "session/call_session.h"
#include "support/file_links.h"
#include "support/scratch_store.h"
#include "support/skips.h"

namespace {

using kvtest::U16;

// The writer is handed a loader; here TinyXML's own file loading.
void LoadInto(kv::CXmlWriter& writer, const std::string& path) {
    // The lambda holds the path by reference and passes TinyXML's success flag back, which the
    // tests then see through Loaded().
    writer.LoadFile([&path](TiXmlDocument& doc) { return doc.LoadFile(path.c_str()); });
}

// Gives each test its own scratch folder and the helpers that save into it, parse the result back
// and list what the folder holds.
class XmlWriterTest : public ::testing::Test {
protected:
    // The session outlives a single test, so a password filled in one would still be there for the
    // next one in the same process.
    void TearDown() override { kv::Session().WipePassword(); }

    // Returns the path even when the save failed: a function with a return value cannot use the
    // ASSERT macros, so the failure is only recorded and the caller goes on.
    std::string Save(kv::CXmlWriter& writer, const std::string& name = "out.xml") {
        const std::string path = dir.File(name);
        EXPECT_TRUE(writer.SaveFile(U16(path)));
        return path;
    }
    // Saves and parses the file back.
    void SaveAndParse(kv::CXmlWriter& writer, TiXmlDocument& parsed) {
        // A failed ASSERT here leaves only this helper, not the calling test, which is why callers
        // check the parsed root for null before they use it.
        ASSERT_TRUE(parsed.LoadFile(Save(writer).c_str())) << parsed.ErrorDesc();
    }
    // Directory iteration has no fixed order, so a test that expects more than one name has to
    // sort the result first.
    std::vector<std::string> FolderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    kvtest::ScratchDir dir;
};

// A node's children as "element:name", "text:value", "cdata:value", "comment:value".
std::vector<std::string> Children(const TiXmlNode* node) {
    // Lists direct children only, in document order. Grandchildren need a call of their own, as
    // the tests do for nested elements.
    std::vector<std::string> out;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        switch (child->Type()) {
            case TiXmlNode::TINYXML_ELEMENT:
                out.push_back(std::string("element:") + child->Value());
                break;
            case TiXmlNode::TINYXML_TEXT:
                // TinyXML has no node type for CDATA; it is a flag on a text node, so both kinds
                // arrive in this case and the prefix tells them apart.
                out.push_back(std::string(child->ToText()->CDATA() ? "cdata:" : "text:") +
                              child->Value());
                break;
            case TiXmlNode::TINYXML_COMMENT:
                out.push_back(std::string("comment:") + child->Value());
                break;
            case TiXmlNode::TINYXML_DECLARATION:
                out.push_back("declaration");
                break;
            default:
                out.push_back("other");
        }
    }
    return out;
}

using Names = std::vector<std::string>;

TEST_F(XmlWriterTest, ElementsTextsAndCommentsInCallOrder) {
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.OpenElement(u"section");
    // The character U+00E9 has to come back as the two UTF-8 bytes C3 A9, which the GetText()
    // check further down compares.
    writer.WriteElement(u"child", u"value \u00e9", 0, 0);
    writer.AddComment(u"a note");
    // The cast selects the pointer form of the text parameter. A null text still makes an element
    // with both tags.
    writer.WriteElement(u"empty", static_cast<const char16_t*>(nullptr), 0, 0);
    // 4294967295 is the largest 32-bit unsigned value; handled as a signed 32-bit number it would
    // come out as -1.
    writer.WriteNumberElement(u"max", 4294967295u, 0, 0);
    writer.WriteNumberElement(u"flag", 1, 0, 0);
    writer.OpenElement(u"group");
    writer.WriteElement(u"inner", std::u16string(u"x<&>y"), 0, 0);
    // Closes "group", the innermost open element; its text lands after the child already written.
    // The next call closes "section" with no text.
    writer.CloseElement(u"group text", 0, 0);
    writer.CloseElement(nullptr, 0, 0);
    EXPECT_EQ(writer.Top(), nullptr);

    const std::string path = Save(writer);
    TiXmlDocument parsed;
    ASSERT_TRUE(parsed.LoadFile(path.c_str()));
    // The exact list also shows that the writer adds no XML declaration of its own.
    EXPECT_EQ(Children(&parsed), Names{"element:section"});
    // The empty text node prints as nothing, so parsing the file back cannot find it and the list
    // below ends with the group. It is visible only in the tree in memory, as "text:".
    const TiXmlElement* section = parsed.RootElement();
    // Closing without text still leaves an (empty) text node after the children.
    EXPECT_EQ(Children(section), (Names{"element:child", "comment:a note", "element:empty",
                                        "element:max", "element:flag", "element:group"}));
    EXPECT_STREQ(section->FirstChildElement("child")->GetText(), "value \xC3\xA9");
    EXPECT_STREQ(section->FirstChildElement("max")->GetText(), "4294967295");
    EXPECT_STREQ(section->FirstChildElement("flag")->GetText(), "1");
    const TiXmlElement* group = section->FirstChildElement("group");
    EXPECT_EQ(Children(group), (Names{"element:inner", "text:group text"}));
    // The special characters are coded once on writing and decoded once on parsing; coding them
    // twice would show here as "x&lt;&amp;&gt;y".
    EXPECT_STREQ(group->FirstChildElement("inner")->GetText(), "x<&>y");

    // Every closed element prints with a start and an end tag, never the short empty form.
    const std::string bytes = kvtest::ReadFileBytes(path);
    // TinyXML prints an element without children in the short form. The empty text node counts as
    // a child, and that is what brings out the separate end tag.
    EXPECT_NE(bytes.find("<empty></empty>"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("</section>"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("/>"), std::string::npos) << bytes;
}

TEST_F(XmlWriterTest, CdataSections) {
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.OpenElement(u"section");
    // The first flag of WriteElement asks for CDATA, the second for protection. WriteNumberElement
    // below takes its CDATA flag in the same place.
    writer.WriteElement(u"script", u"if (a < b && c) {}", 1, 0);
    writer.WriteNumberElement(u"n", 7, 1, 0);
    // CloseElement takes its flags in the opposite order to WriteElement: protection first, then
    // CDATA. So (0, 1) here means a plain text in a CDATA section, while the same pair given to
    // WriteElement means a protected text outside one.
    writer.CloseElement(u"tail", 0, 1);
    TiXmlDocument parsed;
    SaveAndParse(writer, parsed);
    const TiXmlElement* section = parsed.RootElement();
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(Children(section), (Names{"element:script", "element:n", "cdata:tail"}));
    EXPECT_EQ(Children(section->FirstChildElement("script")), Names{"cdata:if (a < b && c) {}"});
    EXPECT_EQ(Children(section->FirstChildElement("n")), Names{"cdata:7"});
}

TEST_F(XmlWriterTest, ATextHoldingTheCdataEndMarkerIsWrittenAsOrdinaryText) {
    // A CDATA section ends at the first "]]>"; written as one, such a text would leave a file
    // that no longer parses.
    const std::u16string texts[] = {u"a]]>b", u"]]>", u"x]]]]>>y<z>&"};
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.OpenElement(u"section");
    for (const std::u16string& text : texts)
        writer.WriteElement(u"path", text, 1, 0);
    // Holds both "]" and ">" but not the three characters "]]>" in a row, so it must stay CDATA:
    // only the whole marker switches a text to ordinary writing.
    writer.WriteElement(u"plain", u"a]b>c", 1, 0);
    writer.CloseElement(nullptr, 0, 0);
    TiXmlDocument parsed;
    SaveAndParse(writer, parsed);
    const TiXmlElement* section = parsed.RootElement();
    ASSERT_NE(section, nullptr);
    // The "path" elements are siblings of the same name, met in the order they were written, so
    // they pair up one to one with the texts.
    const TiXmlElement* path = section->FirstChildElement("path");
    for (const std::u16string& text : texts) {
        ASSERT_NE(path, nullptr) << kvtest::U8(text);
        // Exactly one text node is expected, so splitting the text over two CDATA sections at the
        // marker would fail here too.
        EXPECT_EQ(Children(path), Names{"text:" + kvtest::U8(text)});
        path = path->NextSiblingElement("path");
    }
    EXPECT_EQ(Children(section->FirstChildElement("plain")), Names{"cdata:a]b>c"});
}

TEST_F(XmlWriterTest, TopLevelElementsGoUnderTheLoadedRoot) {
    const std::string target = dir.File("config.xml");
    kvtest::WriteFileBytes(target,
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<tallowin_configuration><firewall>on</firewall>"
                           "</tallowin_configuration>\n");
    kv::CXmlWriter writer(kv::Session().PasswordText());
    // Loading comes before the first element, because the loaded root decides where top-level
    // elements go.
    LoadInto(writer, target);
    ASSERT_TRUE(writer.Loaded());
    writer.OpenElement(u"endpoint_control");
    writer.WriteElement(u"enabled", u"1", 0, 0);
    writer.CloseElement(nullptr, 0, 0);
    // With nothing open, this element goes under the loaded root again, after "endpoint_control",
    // and not beside the root.
    writer.WriteElement(u"second", u"2", 0, 0);
    // Saves over the file that was loaded, so what was already in it, "firewall" and the
    // declaration, must come through from the loaded tree.
    ASSERT_TRUE(writer.SaveFile(U16(target)));

    TiXmlDocument parsed;
    ASSERT_TRUE(parsed.LoadFile(target.c_str()));
    EXPECT_EQ(Children(&parsed), (Names{"declaration", "element:tallowin_configuration"}));
    EXPECT_EQ(Children(parsed.RootElement()),
              (Names{"element:firewall", "element:endpoint_control", "element:second"}));
    EXPECT_STREQ(parsed.RootElement()
                     ->FirstChildElement("endpoint_control")
                     ->FirstChildElement("enabled")
                     ->GetText(),
                 "1");
}

TEST_F(XmlWriterTest, WithoutALoadedFileTopLevelElementsGoToTheDocument) {
    const std::string broken = dir.File("broken.xml");
    // The text breaks off inside <b>, after <root> and <a> were already read. The parser can
    // therefore have built part of a tree by the time it reports the error.
    kvtest::WriteFileBytes(broken, "<?xml version=\"1.0\"?>\n<root><a>1</a><b>");
    for (const std::string& path : {dir.File("missing.xml"), broken}) {
        kv::CXmlWriter writer(kv::Session().PasswordText());
        LoadInto(writer, path);
        EXPECT_FALSE(writer.Loaded()) << path;
        writer.WriteElement(u"first", u"1", 0, 0);
        writer.WriteElement(u"second", u"2", 0, 0);
        // Nothing of the broken file is kept. Documents with two top-level elements do not
        // parse back; look at the tree itself.
        EXPECT_EQ(Children(&writer.Document()), (Names{"element:first", "element:second"})) << path;
    }
}

TEST_F(XmlWriterTest, LoadedDocumentWithoutARootTakesNoElement) {
    const std::string target = dir.File("comment_only.xml");
    kvtest::WriteFileBytes(target, "<!-- nothing here -->\n");
    kv::CXmlWriter writer(kv::Session().PasswordText());
    LoadInto(writer, target);
    // Loading counts as successful although there is no root element. That separates this case
    // from a missing or broken file, where elements go to the document itself.
    ASSERT_TRUE(writer.Loaded());
    // There is no root to take the element, so it is dropped without an exception, and nothing
    // stays open afterwards.
    writer.WriteElement(u"lost", u"x", 0, 0);
    EXPECT_EQ(writer.Top(), nullptr);
    EXPECT_EQ(Children(&writer.Document()), Names{"comment: nothing here "});
}

TEST_F(XmlWriterTest, ProtectedTextsAreEncXAndDecodeBack) {
    // Filled before the writer is given PasswordText(); the same password decodes the saved texts
    // below.
    kv::Session().FillPassword(u"pw-session");
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.OpenElement(u"section");
    // The two elements differ only in the CDATA flag, to show that protection works the same
    // inside a section and outside one.
    writer.WriteElement(u"token", u"s3cret", 0, 1);
    writer.WriteElement(u"wrapped", u"s3cret", 1, 1);
    writer.CloseElement(nullptr, 0, 0);
    TiXmlDocument parsed;
    SaveAndParse(writer, parsed);
    for (const char* name : {"token", "wrapped"}) {
        const TiXmlElement* element = parsed.RootElement()->FirstChildElement(name);
        ASSERT_NE(element, nullptr) << name;
        // GetText() returns the text of a CDATA child as well, since that is also a text node, so
        // one check serves both elements.
        const std::string text = element->GetText();
        // The prefix is five characters with its space, so the hex digits start at index 5, where
        // the next search begins. Only upper-case digits are accepted.
        ASSERT_EQ(text.substr(0, 5), "EncX ") << name;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 5), std::string::npos) << text;
        EXPECT_EQ(kv::DecodeProtectedText(U16(text), kv::Session().PasswordText()), u"s3cret")
            << name;
        EXPECT_EQ(element->FirstChild()->ToText()->CDATA(), std::string(name) == "wrapped");
    }
    // Searches the raw bytes of the file, so the plain text would be found wherever it had landed,
    // not just in the two elements.
    EXPECT_EQ(kvtest::ReadFileBytes(dir.File("out.xml")).find("s3cret"), std::string::npos);
}

TEST_F(XmlWriterTest, UnprotectableTextDropsOnlyItsElement) {
    // One way for protection to fail per row; "what" only labels the failure messages.
    struct Row {
        const char* what;
        const char16_t* password;
        std::u16string secret;
    };
    const Row rows[] = {
        {"no session password", u"", u"s3cret"},
        // Too long for the cipher's 2048-byte output area.
        {"cipher fails", u"pw", std::u16string(3000, u'z')},
    };
    for (const Row& row : rows) {
        kv::Session().FillPassword(row.password);
        kv::CXmlWriter writer(kv::Session().PasswordText());
        writer.OpenElement(u"section");
        writer.WriteElement(u"before", u"1", 0, 0);
        // Protection fails here: the element is left out, and the call neither throws nor writes
        // the text unprotected.
        writer.WriteElement(u"token", row.secret, 0, 1);
        writer.OpenElement(u"nested");
        writer.WriteElement(u"inside", u"2", 0, 0);
        // The first flag asks for protection, which fails only now, when "nested" already holds
        // "inside". The whole element goes, its finished child included.
        writer.CloseElement(row.secret.c_str(), 1, 0);
        // Shows that dropping "nested" also took it off the open elements: this one has to land
        // directly in "section".
        writer.WriteElement(u"after", u"3", 0, 0);
        writer.CloseElement(nullptr, 0, 0);
        EXPECT_EQ(writer.Top(), nullptr) << row.what;
        TiXmlDocument parsed;
        SaveAndParse(writer, parsed);
        ASSERT_NE(parsed.RootElement(), nullptr) << row.what;
        EXPECT_EQ(Children(parsed.RootElement()), (Names{"element:before", "element:after"}))
            << row.what;
        // Any three letters of the long secret would match, so a shortened copy is caught as well
        // as a full one.
        EXPECT_EQ(kvtest::ReadFileBytes(dir.File("out.xml")).find("zzz"), std::string::npos);
        EXPECT_EQ(kvtest::ReadFileBytes(dir.File("out.xml")).find("s3cret"), std::string::npos);
    }
}

TEST_F(XmlWriterTest, UsageErrorsAndUnnamedElements) {
    kv::CXmlWriter writer(kv::Session().PasswordText());
    // Closing or commenting with no element open is a caller's mistake and throws, unlike an empty
    // name, which only gives a null result.
    EXPECT_THROW(writer.CloseElement(u"x", 0, 0), std::out_of_range);
    EXPECT_THROW(writer.AddComment(u"x"), std::out_of_range);
    EXPECT_EQ(writer.OpenElement(u""), nullptr);
    EXPECT_EQ(writer.Top(), nullptr);

    // An element that cannot be opened is not written, and its parent stays open.
    TiXmlElement* section = writer.OpenElement(u"section");
    writer.WriteElement(u"", u"lost", 0, 0);
    EXPECT_EQ(writer.Top(), section);
    writer.CloseElement(nullptr, 0, 0);
    // Looks at the tree in memory, where the empty text node left by closing without text can
    // still be seen.
    EXPECT_EQ(Children(&writer.Document()), Names{"element:section"});
    EXPECT_EQ(Children(section), Names{"text:"});
}

// An element closed for later gets its children on a thread of its own while the writer goes
// on: the file is byte for byte the one the same calls make with CloseElement.
TEST_F(XmlWriterTest, AnElementFilledLaterLandsInItsPlaceWithItsChildrenBeforeItsText) {
    // Makes the same calls in both modes; only the way "tree" gets its children and is closed
    // differs, so the two files can be compared byte for byte.
    auto build = [](kv::CXmlWriter& writer, bool later) {
        writer.OpenElement(u"section");
        writer.WriteElement(u"before", u"1", 0, 0);
        writer.OpenElement(u"tree");
        // Captures nothing, because it may still be running when build has returned; a reference
        // to one of build's locals would then be dangling.
        auto fill = [](TiXmlElement& tree) {
            for (int i = 0; i < 3; ++i) {
                auto value = std::make_unique<TiXmlElement>("value");
                value->SetAttribute("name", i);
                // LinkEndChild takes over the node, so the pointer gives it up only at this point;
                // until then it frees the element if setting the attribute throws.
                tree.LinkEndChild(value.release());
            }
        };
        if (later) {
            // This also closes the element, so no CloseElement follows, and "after" goes into
            // "section" whether or not the fill has finished.
            writer.CloseElementLater(fill);
        } else {
            fill(*writer.Top());
            writer.CloseElement(nullptr, 0, 0);
        }
        writer.WriteElement(u"after", u"2", 0, 0);
        writer.CloseElement(nullptr, 0, 0);
    };
    kv::CXmlWriter now(kv::Session().PasswordText());
    build(now, false);
    kv::CXmlWriter later(kv::Session().PasswordText());
    build(later, true);
    const std::string expected = kvtest::ReadFileBytes(Save(now, "now.xml"));
    EXPECT_EQ(kvtest::ReadFileBytes(Save(later, "later.xml")), expected);

    // Looking at the document waits for the fill.
    kv::CXmlWriter looked(kv::Session().PasswordText());
    build(looked, true);
    const TiXmlElement* tree = looked.Document().RootElement()->FirstChildElement("tree");
    ASSERT_NE(tree, nullptr);
    // The empty text comes last although the element was closed before its children were added:
    // the closing text has to wait for the fill.
    EXPECT_EQ(Children(tree), (Names{"element:value", "element:value", "element:value", "text:"}));
}

// A fill that fails fails the save, which names the cause; the file at the path is left as it
// was and no temporary stays beside it.
TEST_F(XmlWriterTest, AFillThatFailsFailsTheSaveAndLeavesTheFile) {
    // Set up before the save so that the message about the failure goes to this store's log, which
    // is read at the end.
    kvtest::ScratchStore store;
    const std::string path = dir.File("kept.xml");
    kvtest::WriteFileBytes(path, "<old>keep me</old>\n");
    {
        kv::CXmlWriter writer(kv::Session().PasswordText());
        writer.OpenElement(u"tree");
        writer.CloseElementLater([](TiXmlElement& tree) {
            // Links one child before failing, so the tree is half filled: a save that ignored the
            // failure would write a file that looks complete.
            tree.LinkEndChild(std::make_unique<TiXmlElement>("value").release());
            // Thrown inside the fill, it must reach the caller as a false result from SaveFile and
            // as "out of memory" in the log, not as an exception.
            throw std::bad_alloc();
        });
        writer.WriteElement(u"after", u"2", 0, 0);
        EXPECT_FALSE(writer.SaveFile(U16(path)));
    }
    EXPECT_EQ(kvtest::ReadFileBytes(path), "<old>keep me</old>\n");
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"kept.xml"});
    const std::string log = kvtest::ReadFileBytes(store.LogPath());
    EXPECT_NE(log.find("Could not save " + path + ": build the document: out of memory."),
              std::string::npos)
        << log;
}

TEST_F(XmlWriterTest, ElementsLeftOpenAreNotWritten) {
    const std::string path = dir.File("open.xml");
    {
        kv::CXmlWriter writer(kv::Session().PasswordText());
        writer.WriteElement(u"closed", u"1", 0, 0);
        writer.OpenElement(u"open");
        writer.OpenElement(u"deeper");
        // This element is closed itself but sits inside two that are not, so it is left out along
        // with them.
        writer.WriteElement(u"child", u"2", 0, 0);
        ASSERT_TRUE(writer.SaveFile(U16(path)));
    }
    TiXmlDocument parsed;
    ASSERT_TRUE(parsed.LoadFile(path.c_str()));
    EXPECT_EQ(Children(&parsed), Names{"element:closed"});
}

// Linux: the file's mode; Windows: its attributes.
TEST_F(XmlWriterTest, SaveReplacesTheFileWholeAndKeepsItsMode) {
    const std::string path = dir.File("config.xml");
    // Longer than the new content on purpose: writing over it in place without cutting the file
    // would leave a tail of the old text behind.
    kvtest::WriteFileBytes(path, "<old>much longer old content than the new one</old>\n");
#ifdef _WIN32
    const std::wstring wide = kvtest_windows::Wide(path.c_str());
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_HIDDEN));
#else
    // 0640 is not the mode a new file usually gets, so a replacement that did not copy the old
    // mode would show.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.WriteElement(u"new", u"1", 0, 0);
    ASSERT_TRUE(writer.SaveFile(U16(path)));
    TiXmlDocument parsed;
    ASSERT_TRUE(parsed.LoadFile(path.c_str()));
    EXPECT_EQ(Children(&parsed), Names{"element:new"});
#ifdef _WIN32
    // Tests the one bit only, as the system may set other attributes on a written file.
    EXPECT_NE(GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
#else
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"config.xml"});
}

TEST_F(XmlWriterTest, SaveThroughALinkReplacesTheLinkedFile) {
    KVTEST_NOT_UNDER_WINE(
        "Wine 8 makes no symbolic link: its CreateSymbolicLinkW does nothing and reports success");
    const std::string real = dir.File("real.xml");
    const std::string link = dir.File("link.xml");
    kvtest::WriteFileBytes(real, "<old/>");
    // MakeSymlink returns an empty string on success, so a failed comparison prints what it
    // returned instead.
    ASSERT_EQ(kvtest::MakeSymlink(real, link), "");
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.WriteElement(u"new", u"1", 0, 0);
    ASSERT_TRUE(writer.SaveFile(U16(link)));
    // Moving a new file onto the link's own path would have replaced the link with a regular file
    // and left the real one old.
    EXPECT_TRUE(kvtest::IsSymlink(link));
    EXPECT_NE(kvtest::ReadFileBytes(real).find("<new>1</new>"), std::string::npos);
}

TEST_F(XmlWriterTest, FailedSaveLeavesTheOldFileAndNoTemporary) {
    kv::CXmlWriter writer(kv::Session().PasswordText());
    writer.WriteElement(u"new", u"1", 0, 0);

    // A folder that does not exist.
    EXPECT_FALSE(writer.SaveFile(U16(dir.File("no/such/folder/out.xml"))));
    EXPECT_FALSE(writer.SaveFile(u""));

    // A target whose name is as long as names go still saves: the temporary name beside it is
    // short, and none is left behind.
    const std::string longName = dir.File(std::string(250, 'n') + ".xml");
    kvtest::WriteFileBytes(longName, "<old>replace me</old>\n");
    EXPECT_TRUE(writer.SaveFile(U16(longName)));
    EXPECT_EQ(kvtest::ReadFileBytes(longName), "<new>1</new>\n");

    // A target that is a folder cannot be replaced by a file.
    const std::string folder = dir.File("folder.xml");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    // The new content can be written in full here and only the last step, putting it in place,
    // fails; the temporary must be removed then too.
    EXPECT_FALSE(writer.SaveFile(U16(folder)));
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    std::vector<std::string> entries = FolderEntries();
    std::sort(entries.begin(), entries.end());
    // Just the two targets made by the test remain, so neither the failed saves nor the successful
    // one left anything beside them.
    EXPECT_EQ(entries, (std::vector<std::string>{"folder.xml", std::string(250, 'n') + ".xml"}));
}

}  // namespace
