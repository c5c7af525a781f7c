// The nesting measurement that guards the parser: it must never report less than the depth the
// parser reaches (a deep file would then overflow the stack), and for files the parser reads
// whole it should report exactly that depth (or good files would be refused).
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "schema/nesting_limit.h"

namespace {

using kv::kMaxElementDepth;
using kv::MeasureElementDepth;

const std::string kBom = "\xEF\xBB\xBF";

// The element depth of what the parser built (it keeps what it read before an error).
size_t ParsedDepth(const TiXmlNode& node) {
    size_t deepest = 0;
    for (const TiXmlNode* child = node.FirstChild(); child != nullptr;
         child = child->NextSibling()) {
        const size_t depth = ParsedDepth(*child) + (child->ToElement() != nullptr ? 1 : 0);
        if (depth > deepest)
            deepest = depth;
    }
    return deepest;
}

struct Parsed {
    size_t depth;
    bool error;
    size_t longestName;
};

size_t LongestName(const TiXmlNode& node) {
    size_t longest = 0;
    for (const TiXmlElement* child = node.FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
        longest = std::max({longest, child->ValueStr().size(), LongestName(*child)});
    return longest;
}

Parsed Parse(const std::string& text) {
    std::string padded = text;
    padded.append(8, '\0');
    TiXmlDocument doc;
    doc.Parse(padded.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return Parsed{ParsedDepth(doc), doc.Error(), LongestName(doc)};
}

std::string Repeat(const std::string& piece, size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// One level of nesting written in a way that a reader unlike the parser would count wrongly:
// each row's open piece enters one element (and hides whatever looks like an end tag in it).
struct NestingRow {
    const char* label;
    std::string prefix;
    std::string open;
    std::string close;
};

const NestingRow kNestingRows[] = {
    {"plain elements", "", "<a>", "</a>"},
    {"attributes and white space", "", "<level id='1' name = \"x\" >", "</level >"},
    {"end tag inside a declaration value", "", "<a><?xml version=\"></a>\"?>", "</a>"},
    {"end tag inside a hexadecimal reference", "", "<a>&#x</a>x1;", "</a>"},
    {"end tag inside a decimal reference", "", "<a>&#</a>#1;", "</a>"},
    {"end tag inside a CDATA section", "", "<a><![CDATA[</a>]]>", "</a>"},
    {"end tag inside a comment", "", "<a><!-- </a> -->", "</a>"},
    {"end tag inside unknown markup", "", "<a><!DOCTYPE x [</a>", "</a>"},
    {"end tag inside a processing instruction", "", "<a><?pi </a>", "</a>"},
    {"end tag inside a quoted attribute value", "", "<a x='</a>'>", "</a>"},
    {"UTF-8 character swallowing an end tag", kBom, "<a>\xE0</a>", "</a>"},
    {"UTF-8 character swallowing a closing quote", kBom, "<a x='\xE0'></a>'>", "</a>"},
    {"UTF-8 declared, not marked", "<?xml version='1.0' encoding='UTF-8'?>", "<a>\xE0</a>", "</a>"},
    {"UTF-8 by an empty encoding", "<?xml version='1.0'?>", "<a>\xE0</a>", "</a>"},
    {"start tags after an unterminated processing instruction", "", "<?pi ><a>", "</a>"},
    {"end tag after a less-than sign in a text", "", "<a>1 < 2</a>", "</a>"},
};

TEST(NestingLimit, EachWayOfNestingCountsAsTheParserNests) {
    for (const NestingRow& row : kNestingRows) {
        SCOPED_TRACE(row.label);
        // The construct really nests in the parser, level for level.
        const std::string small = row.prefix + Repeat(row.open, 3) + Repeat(row.close, 3);
        const Parsed parsed = Parse(small);
        ASSERT_FALSE(parsed.error);
        ASSERT_EQ(parsed.depth, 3u);
        EXPECT_EQ(MeasureElementDepth(small, kMaxElementDepth), 3u);

        const std::string atLimit =
            row.prefix + Repeat(row.open, kMaxElementDepth) + Repeat(row.close, kMaxElementDepth);
        EXPECT_EQ(MeasureElementDepth(atLimit, kMaxElementDepth), kMaxElementDepth);
        const std::string beyond = row.prefix + Repeat(row.open, kMaxElementDepth + 1) +
                                   Repeat(row.close, kMaxElementDepth + 1);
        EXPECT_GT(MeasureElementDepth(beyond, kMaxElementDepth), kMaxElementDepth);
        // An empty element one level below the limit is an element at that level too.
        const std::string emptyBeyond = row.prefix + Repeat(row.open, kMaxElementDepth) +
                                        "<leaf/>" + Repeat(row.close, kMaxElementDepth);
        EXPECT_GT(MeasureElementDepth(emptyBeyond, kMaxElementDepth), kMaxElementDepth);
    }
}

// Look-alikes of nesting that the parser reads as flat: counting them would refuse good files.
struct FlatRow {
    const char* label;
    std::string text;
    size_t depth;
};

const FlatRow kFlatRows[] = {
    {"siblings", "<r>" + Repeat("<a>x</a><b/>", 1000) + "</r>", 2},
    {"start tags in comments", "<r>" + Repeat("<!-- <a> -->", 1000) + "</r>", 1},
    {"start tags in CDATA", "<r><![CDATA[" + Repeat("<a>", 1000) + "]]></r>", 1},
    {"start tags in attribute values", "<r>" + Repeat("<a x='<b><c>'/>", 1000) + "</r>", 2},
    {"multi-byte text in a legacy encoding",
     "<?xml version='1.0' encoding='ISO-8859-1'?><r>" + Repeat("<a>\xE0</a>", 1000) + "</r>", 2},
    {"multi-byte text without a declaration", "<r>" + Repeat("<a>\xE9</a>", 1000) + "</r>", 2},
    {"references between elements", "<r>" + Repeat("<a>&#x41;&amp;&#65;</a>", 1000) + "</r>", 2},
    {"greater-than signs in texts", "<r>" + Repeat("<a>2 > 1</a>", 500) + "</r>", 2},
    {"a second top-level element", "<r><a/></r><s><b><c/></b></s>", 3},
    {"text after the root ends the reading", "<r/>junk" + Repeat("<a>", 1000), 1},
};

TEST(NestingLimit, FlatFilesMeasureTheirRealDepth) {
    for (const FlatRow& row : kFlatRows) {
        SCOPED_TRACE(row.label);
        const Parsed parsed = Parse(row.text);
        ASSERT_FALSE(parsed.error);
        ASSERT_EQ(parsed.depth, row.depth);
        EXPECT_EQ(MeasureElementDepth(row.text, kMaxElementDepth), row.depth);
    }
}

TEST(NestingLimit, WhereTheParserGivesUpEveryLaterElementStartCounts) {
    // A start tag the parser rejects, followed by a deep run: by the parser's reading nothing
    // after the error is read, but the measurement does not rely on that.
    const std::string deepAfterError = "<r><a x=y'>" + Repeat("<a>", 300);
    EXPECT_TRUE(Parse(deepAfterError).error);
    EXPECT_GT(MeasureElementDepth(deepAfterError, kMaxElementDepth), kMaxElementDepth);
    // A document cut off inside its elements measures the levels it opened.
    const std::string cutOff = Repeat("<a>", 10) + "text";
    EXPECT_EQ(MeasureElementDepth(cutOff, kMaxElementDepth), 10u);
    EXPECT_EQ(MeasureElementDepth("", kMaxElementDepth), 0u);
    // The text ends at its first NUL, as the parser reads it.
    const std::string afterNul = std::string("<r/>") + '\0' + Repeat("<a>", 300);
    EXPECT_EQ(MeasureElementDepth(afterNul, kMaxElementDepth), 1u);
}

// Random documents from pieces that exercise every construct and encoding rule of the parser,
// inside a root element: the measurement is never below the parser's depth, and equals it
// whenever the parser reads the document without error.
TEST(NestingLimit, RandomDocumentsAgreeWithTheParser) {
    static const char* const kPieces[] = {
        "<a>",
        "</a>",
        "<b>",
        "</b>",
        "<a/>",
        "<b x='1'>",
        "<a y=\"2\">",
        "<a z=3>",
        "'",
        "\"",
        "<?xml ",
        "<?xml version='1.0'?>",
        "<?XML encoding='latin1'?>",
        "version=",
        "encoding=",
        "standalone=",
        "<!--",
        "-->",
        "<![CDATA[",
        "]]>",
        "]",
        "]]",
        "-",
        "--",
        "<!",
        ">",
        "/>",
        "\xE0",
        "\xF0",
        "\xC3",
        "\xEF\xBB\xBF",
        "\xEF\xBF\xBE",
        "&#",
        "&#x",
        ";",
        "1",
        "x",
        " ",
        "\n",
        "\t",
        "<",
        "/",
        "=",
        "</a >",
        "&amp;",
        "&lt;",
        "#",
        "<_",
        "<\xC3\xA9>",
        "</\xC3\xA9>",
        "?>",
        "<?pi ",
        "</",
        "&#x41;",
        "&#x<a>x1;",
        "<a:b-c.d>",
        "</a:b-c.d>",
        "<1",
        "< a>",
        "<a x>",
        "\x7F",
        "<\x80>",
        "</\x80>",
        "version=\"></a>\"",
        "<a x='>'>",
        "<a x='\xE0'>'",
        "<!DOCTYPE a [<!ELEMENT a>]>",
        "&",
        "&quot;",
    };
    const char* const kDeclarations[] = {
        "",
        "<?xml version='1.0' encoding='UTF-8'?>",
        "<?xml version='1.0' encoding='latin1'?>",
        "<?xml version='1.0'?>",
        "\xEF\xBB\xBF",
    };
    std::mt19937 random(20240531);
    size_t agreed = 0;
    for (int round = 0; round < 40000; ++round) {
        std::string text = kDeclarations[random() % 5];
        text += "<root>";
        const int pieces = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < pieces; ++i)
            text += kPieces[random() % (sizeof(kPieces) / sizeof(kPieces[0]))];
        text += "</root>";
        const Parsed parsed = Parse(text);
        const size_t measured = MeasureElementDepth(text, 1000);
        ASSERT_GE(measured, parsed.depth) << text;
        if (!parsed.error) {
            ASSERT_EQ(measured, parsed.depth) << text;
            // The longest name bounds the element paths the load would otherwise walk.
            ASSERT_EQ(kv::MeasureElementShape(text, 1000).longestName, parsed.longestName) << text;
            ++agreed;
        }
    }
    // The pieces make a fair share of readable documents, so the equality was tried.
    EXPECT_GT(agreed, 1000u);
}

TEST(NestingLimit, MeasuringStopsOnceTheLimitIsPassed) {
    const std::string deep = Repeat("<a>", 100000);
    EXPECT_EQ(MeasureElementDepth(deep, kMaxElementDepth), kMaxElementDepth + 1);
}

}  // namespace

namespace {

std::string WithAttributes(size_t count) {
    std::string tag = "<a";
    for (size_t i = 0; i < count; ++i)
        tag += " x" + std::to_string(i) + "='" + std::to_string(i) + "'";
    return tag + "/>";
}

}  // namespace

// One pass measures both the depth and the most attributes of a start tag: a start tag is
// counted wherever it is, markup that is no start tag holds none, and a tag of many attributes
// does not cut the depth short.
TEST(NestingLimit, OnePassMeasuresDepthAndAttributes) {
    const std::string deep = Repeat("<a>", kMaxElementDepth + 1);
    const struct {
        const char* label;
        std::string text;
        size_t depth;
        size_t attributes;
    } kRows[] = {
        {"flat", "<r a='1' b=\"2\"><s c='3'/></r>", 2, 2},
        {"many at the end", "<r><s/>" + WithAttributes(300) + "</r>", 2, 300},
        {"many in the first tag", WithAttributes(257), 1, 257},
        {"in a comment and CDATA",
         "<r><!-- <a x='1' y='2'> --><![CDATA[<b x='1' y='2' z='3'>]]></r>", 1, 0},
        {"many, then too deep", "<r>" + WithAttributes(300) + deep, kMaxElementDepth + 1, 300},
    };
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.label);
        const kv::ElementShape shape = kv::MeasureElementShape(row.text, kMaxElementDepth);
        EXPECT_EQ(shape.depth, row.depth);
        EXPECT_EQ(shape.depth, MeasureElementDepth(row.text, kMaxElementDepth));
        if (row.depth <= kMaxElementDepth) {
            EXPECT_EQ(shape.mostAttributes, row.attributes);
        }
    }
}
