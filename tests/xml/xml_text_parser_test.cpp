// The text XML reader: tree shape, whitespace rules, references, positions of
// failures, and reading in chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/xml/xml_document.h"
#include "xml/xml_test_input.h"

namespace {

using XmlTest::Parse;
using XmlTest::Parsed;

// Converts parsed text to UTF-8 so the checks can compare it with narrow string literals.
std::string Utf8(const String& text) { return Common::ToUtf8(text); }

// One malformed document, with the line and column that the failed parse must report for it; both
// count from 1.
struct Failure {
    const char* what;
    std::string document;
    std::uint32_t line;
    std::uint32_t column;
};

class XmlTextFailureTest : public ::testing::TestWithParam<Failure> {};

// Parse writes its stop position into line and column even when it fails, so both are compared
// with the place where the fault begins.
TEST_P(XmlTextFailureTest, FailsWhereTheFaultIs) {
    const Failure& failure = GetParam();
    SCOPED_TRACE(failure.what);
    const Parsed parsed = Parse(failure.document);
    EXPECT_FALSE(parsed.ok);
    EXPECT_EQ(parsed.line, failure.line);
    EXPECT_EQ(parsed.column, failure.column);
}

// Declares an encoding that the reader does not honour; the declaration's length fixes the column
// of every byte after it.
const std::string kLatinDeclaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";

// Columns mark where each fault begins. In "<a x='1' x='2'/>" the second x is character 10. In
// "<a></b>" the end tag starts at column 4. A tab moves to the next stop of eight, so in "\tx" the
// x is at column 9. Cases are named by index because their descriptions contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Documents, XmlTextFailureTest,
    ::testing::Values(
        Failure{"empty file", "", 1, 1},
        Failure{"text before the root", "hello", 1, 1},
        Failure{"end tag first", "</a>", 1, 1},
        Failure{"BXM without L is text", "BXMx<a/>", 1, 1},
        // The declaration's encoding is ignored; 0xE9 is not UTF-8. Its column:
        Failure{"Latin-1 byte", kLatinDeclaration + "<a>caf\xE9</a>",
                1, static_cast<std::uint32_t>(kLatinDeclaration.size() + 7)},
        Failure{"mismatched end tag", "<a></b>", 1, 4},
        Failure{"duplicate attribute", "<a x='1' x='2'/>", 1, 10},
        Failure{"upper-case X reference", "<a>&#X41;</a>", 1, 4},
        Failure{"unknown entity", "<a>&nbsp;</a>", 1, 4},
        Failure{"reference without semicolon", "<a>&amp </a>", 1, 4},
        Failure{"internal subset", "<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", 1, 10},
        Failure{"two roots", "<a/><b/>", 1, 5},
        Failure{"text after the root", "<a/>x", 1, 5},
        Failure{"unclosed root", "<a>", 1, 4},
        Failure{"tab stops every 8 columns", "\tx", 1, 9},
        Failure{"second line", "<a>\n</b>", 2, 1},
        Failure{"zero byte in the data", std::string("<a>\0</a>", 8), 1, 4},
        Failure{"less-than in attribute value", "<a x='<'/>", 1, 7},
        Failure{"missing equals sign", "<a x '1'/>", 1, 6},
        Failure{"slash not followed by >", "<a /x>", 1, 4},
        Failure{"digit after <", "<a><1/></a>", 1, 4},
        Failure{"surrogate in UTF-8", "<a>x\xED\xA0\x80</a>", 1, 5},
        Failure{"U+FFFF in UTF-8", "<a>\xEF\xBF\xBF</a>", 1, 4},
        Failure{"over-long UTF-8", "<a>\xC0\xAF</a>", 1, 4}),
    [](const ::testing::TestParamInfo<Failure>& info) { return "Case" + std::to_string(info.index); });

// A childless element still has one text entry. These tests expect one entry before each child and
// one after the last, so n children give n + 1 entries.
TEST(XmlTextParserTest, EmptyElementIsAWholeDocument) {
    const Parsed parsed = Parse("<device/>");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.root->Name, "device");
    EXPECT_TRUE(parsed.root->Attributes.empty());
    EXPECT_TRUE(parsed.root->Children.empty());
    EXPECT_EQ(parsed.root->Text, std::vector<String>{String()});
    EXPECT_EQ(parsed.root->Parent, nullptr);
}

// The byte order mark, the declaration, comments (even with "--" inside), a DOCTYPE without an
// internal subset, and CR LF line ends around the root are all layout. None of them adds anything
// to the tree.
TEST(XmlTextParserTest, ByteOrderMarkCrLfAndCommentsAreLayout) {
    const Parsed parsed = Parse(
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
        "<!-- a comment -- with dashes -->\r\n"
        "<!DOCTYPE root SYSTEM \"x.dtd\">\r\n"
        "<root>\r\n  <!-- inside -->\r\n  <child value='1'/>\r\n</root>\r\n<!-- after -->\r\n");
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.root->Children.size(), 1u);
    const xml_element& child = *parsed.root->Children[0];
    EXPECT_EQ(child.Name, "child");
    EXPECT_EQ(child.Parent, parsed.root.get());
    EXPECT_EQ(Utf8(GetXmlAttribute(child, "value", u"none")), "1");
    EXPECT_EQ(Utf8(GetXmlAttribute(child, "missing", u"none")), "none");
    // The whitespace-only runs on both sides of the child become empty strings instead of
    // disappearing, which keeps two entries for one child.
    EXPECT_EQ(parsed.root->Text, (std::vector<String>{String(), String()}));
}

TEST(XmlTextParserTest, WhitespaceIsNormalisedOutsidePreserve) {
    // Traced: the leading spaces go, and the run of space, tab, CR and LF between x and y becomes
    // one space. The space before <b/> stays, the two spaces between the empty tags become one,
    // and the trailing spaces before </a> are dropped.
    const Parsed parsed = Parse("<a>  x \t\r\n y  <b/>  <c/> z  </a>");
    ASSERT_TRUE(parsed.ok);
    // A pending space before a start tag stays with the text in front of it.
    EXPECT_EQ(parsed.root->Text, (std::vector<String>{u"x y ", u" ", u" z"}));
}

TEST(XmlTextParserTest, AttributeValuesAreAlwaysNormalised) {
    // Even under xml:space='preserve', the literal spaces in v collapse and are trimmed to "x y".
    // The space and tab written as references in w survive as " p\t".
    const Parsed parsed = Parse("<a xml:space='preserve' v =  \"  x   y  \" w='&#32;p&#9;'/>");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(Utf8(parsed.root->Attributes.at("v")), "x y");
    EXPECT_EQ(Utf8(parsed.root->Attributes.at("w")), " p\t");
}

// A reference gives its character, in text and in a value alike, only when a
// document may hold that character (XML 1.0's Char: tab, line feed, carriage
// return, U+0020-U+D7FF, U+E000-U+FFFD, U+10000-U+10FFFF); any other fails
// the document where the reference starts. A number too large for any
// character fails however many bits it takes, never cut down to a small one.
TEST(XmlTextParserTest, ReferencesGiveOnlyCharactersADocumentMayHold) {
    // The cases cover each named entity, both number bases and leading zeros. They also test each
    // edge of the allowed ranges together with the value just outside it, such as D7FF and D800,
    // or 10FFFF and 110000.
    const struct {
        const char* reference;
        const char* character;  // UTF-8; null: the document fails
    } cases[] = {
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&amp;", "&"},
        {"&apos;", "'"},
        {"&quot;", "\""},
        {"&#x41;", "A"},
        {"&#66;", "B"},
        {"&#x0000041;", "A"},
        {"&#x9;", "\t"},
        {"&#10;", "\n"},
        {"&#xd;", "\r"},
        {"&#x20;", " "},
        {"&#x7F;", "\x7F"},
        {"&#xD7FF;", "\xED\x9F\xBF"},
        {"&#xE000;", "\xEE\x80\x80"},
        {"&#xFFFD;", "\xEF\xBF\xBD"},
        {"&#x10000;", "\xF0\x90\x80\x80"},
        {"&#128512;", "\xF0\x9F\x98\x80"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&#0;", nullptr},
        {"&#x0000;", nullptr},
        {"&#x1;", nullptr},
        {"&#8;", nullptr},
        {"&#xB;", nullptr},
        {"&#xC;", nullptr},
        {"&#x1B;", nullptr},
        {"&#31;", nullptr},
        {"&#xD800;", nullptr},
        {"&#57343;", nullptr},
        {"&#xD83D;&#xDE00;", nullptr},  // a surrogate pair is no character either
        {"&#xFFFE;", nullptr},
        {"&#65535;", nullptr},
        {"&#x110000;", nullptr},
        {"&#x100000041;", nullptr},    // 0x41 once cut to 32 bits
        {"&#4294967361;", nullptr},    // the same in decimal
        {"&#x10000000000000041;", nullptr},  // and cut to 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // Each reference is tried once in element text and once in an attribute value, with x and
        // y around it to show that the neighbouring characters are kept.
        const Parsed text = Parse(std::string("<a>x") + c.reference + "y</a>");
        const Parsed value = Parse(std::string("<a v='x") + c.reference + "y'/>");
        if (c.character == nullptr) {
            EXPECT_FALSE(text.ok);
            // The failure is reported at the ampersand: column 5 in "<a>x&" and column 8 in "<a
            // v='x&".
            EXPECT_EQ(text.column, 5u);
            EXPECT_FALSE(value.ok);
            EXPECT_EQ(value.column, 8u);
            continue;
        }
        const std::string expected = std::string("x") + c.character + "y";
        ASSERT_TRUE(text.ok);
        EXPECT_EQ(Utf8(text.root->Text[0]), expected);
        ASSERT_TRUE(value.ok);
        EXPECT_EQ(Utf8(value.root->Attributes.at("v")), expected);
    }
}

// Element a's preserve setting keeps its runs "  t  " and "\n " whole. Its child b keeps " u "
// even though b declares xml:space="default".
TEST(XmlTextParserTest, PreserveKeepsWhitespaceForTheElementAndItsChildren) {
    const Parsed parsed = Parse(
        "<r><a xml:space=\"preserve\">  t  <b xml:space=\"default\"> u </b>\n </a>  <c/></r>");
    ASSERT_TRUE(parsed.ok);
    const xml_element& a = *parsed.root->Children[0];
    EXPECT_EQ(a.Text, (std::vector<String>{u"  t  ", u"\n "}));
    EXPECT_EQ(a.Children[0]->Text, std::vector<String>{u" u "});
    // The run right after a preserving child's end tag is read before the
    // parent's setting comes back, so it stays as written.
    EXPECT_EQ(parsed.root->Text, (std::vector<String>{String(), u"  ", String()}));
}

// A CR LF after a preserving root is accepted as trailing layout, while the root's own text keeps
// its spaces.
TEST(XmlTextParserTest, PreservingRootMayEndWithALineEnd) {
    const Parsed parsed = Parse("<a xml:space='preserve'> x </a>\r\n");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.root->Text[0], u" x ");
}

// Inside CDATA, tags and a lone "]]" are plain text and the surrounding spaces stay, yet a CR LF
// pair still becomes a single LF.
TEST(XmlTextParserTest, CDataKeepsItsSpacesAndDropsCarriageReturns) {
    Parsed parsed = Parse("<a><![CDATA[ <b>x]]y</b> ]]></a>");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(Utf8(parsed.root->Text[0]), " <b>x]]y</b> ");
    EXPECT_TRUE(parsed.root->Children.empty());

    parsed = Parse("<a><![CDATA[1\r\n2]]></a>");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(Utf8(parsed.root->Text[0]), "1\n2");
}

TEST(XmlTextParserTest, PositionIsReportedOnSuccessToo) {
    const Parsed parsed = Parse("<a>\n<b/>\n</a>\n");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.line, 4u);
    EXPECT_EQ(parsed.column, 1u);
}

// Chunk boundaries must not change the result: a multi-byte character, a tag
// and a reference cut between two reads, and one document longer than a read.
TEST(XmlTextParserTest, ResultDoesNotDependOnHowTheInputArrives) {
    // The root attribute holds the two-byte é, each item holds a reference and the three-byte €,
    // and each line ends in CR LF, so the chunk sizes cut these at many points.
    std::string document = "\xEF\xBB\xBF<root a='\xC3\xA9t\xC3\xA9'>";
    for (int i = 0; i < 1500; ++i)
        document += "<item n='" + std::to_string(i) + "'>v&amp;\xE2\x82\xAC</item>\r\n";
    document += "</root>";
    ASSERT_GT(document.size(), 32768u);

    const Parsed whole = Parse(document);
    ASSERT_TRUE(whole.ok);
    ASSERT_EQ(whole.root->Children.size(), 1500u);
    EXPECT_EQ(Utf8(whole.root->Children[1499]->Text[0]), "v&\xE2\x82\xAC");
    EXPECT_EQ(Utf8(whole.root->Attributes.at("a")), "\xC3\xA9t\xC3\xA9");

    // Chunks of 1 and 3 bytes split every multi-byte character and reference somewhere. Each
    // result must match the whole-document parse, sampled at items 0, 499, 998 and 1497.
    for (std::uint32_t chunk : {1u, 3u, 4093u}) {
        const Parsed pieces = Parse(document, chunk);
        ASSERT_TRUE(pieces.ok) << chunk;
        EXPECT_EQ(pieces.line, whole.line);
        EXPECT_EQ(pieces.column, whole.column);
        ASSERT_EQ(pieces.root->Children.size(), 1500u);
        for (std::size_t i = 0; i < 1500; i += 499) {
            EXPECT_EQ(pieces.root->Children[i]->Attributes, whole.root->Children[i]->Attributes);
            EXPECT_EQ(pieces.root->Children[i]->Text, whole.root->Children[i]->Text);
        }
    }
}

TEST(XmlTextParserTest, ReadFailureFailsTheParse) {
    // Chunks of 4 with a failure from byte 8: two reads give "<a><" and "b/><", the third sets a
    // read error, and the parse must fail with the input left failed.
    XmlTest::ChunkedInput input("<a><b/><b/><b/></a>", 4, 8);
    EXPECT_FALSE(XmlTest::Parse(input).ok);
    EXPECT_TRUE(input.HasFailed());
}

TEST(XmlTextParserTest, NestingDeeperThanTheLimitFailsWithoutCrashing) {
    // 100000 open tags go past kMaxXmlDepth and must be refused, while exactly kMaxXmlDepth
    // levels, opened and closed, must still parse.
    std::string document;
    for (int i = 0; i < 100000; ++i) document += "<a>";
    EXPECT_FALSE(Parse(document).ok);

    std::string allowed;
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) allowed += "<a>";
    for (std::size_t i = 0; i < kMaxXmlDepth; ++i) allowed += "</a>";
    EXPECT_TRUE(Parse(allowed).ok);
}

// One root pointer and one pair of position variables are reused, and the second parse must
// replace the first tree instead of adding to it.
TEST(XmlTextParserTest, NewParseReplacesTheOldTree) {
    XmlTest::ChunkedInput first("<a><b/></a>");
    XmlTest::ChunkedInput second("<c/>");
    std::unique_ptr<xml_element> root;
    std::uint32_t line = 0, column = 0;
    ASSERT_TRUE(ParseXmlDocument(root, first, line, column));
    ASSERT_TRUE(ParseXmlDocument(root, second, line, column));
    EXPECT_EQ(root->Name, "c");
    EXPECT_TRUE(root->Children.empty());
}

}  // namespace
