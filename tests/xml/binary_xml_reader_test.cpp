// The binary XML reader, over documents written byte by byte. Each byte
// sequence is commented field by field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/include/file/buf_ifile.h"
#include "core/xml/xml_document.h"
#include "xml/xml_test_input.h"

namespace {

using XmlTest::Parse;
using XmlTest::Parsed;

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes = "BXML";
    for (int value : values) bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Version 1: root "a" (id 5) with attribute x="1" (id 6), texts "t" and "u"
// around a child "b" (id 7) that has no attributes and one empty text.
const std::string kVersion1 = Bytes({
    1, 0,              // version, unused byte
    5, 1, 'a',         // name id 5, length 1, "a"
    1,                 // one attribute
    6, 1, 'x', 1, '1', //   name id 6 "x", value length 1 "1"
    2,                 // two texts: one child
    1, 't',            //   text 0 "t"
    7, 1, 'b', 0, 1, 0,//   child: id 7 "b", no attributes, one empty text
    1, 'u',            //   text 1 "u"
});

// Version 2: the same tree, with a raw data item after the child and the
// child's name given by reusing id 5 ("a").
const std::string kVersion2 = Bytes({
    2, 0,                  // version, unused byte
    5, 1, 'a',             // name id 5 "a"
    6, 1, 'x', 2, '1',     //   attribute id 6 "x", length field 2 (1 byte) "1"
    0,                     //   end of attributes
    2, 't',                // item: length field 2, text "t"
    5,                     // child element: id 5 again, no length or bytes
    0,                     //   end of attributes
    0,                     //   empty text item
    0,                     //   end of content
    3, 'z',                // item: odd length field 3: one byte of raw data
    0,                     // end of content
});

TEST(BinaryXmlReaderTest, Version1BuildsTheSameTreeAsText) {
    const Parsed parsed = Parse(kVersion1);
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.line, 1u);
    EXPECT_EQ(parsed.column, 1u);
    const xml_element& root = *parsed.root;
    EXPECT_EQ(root.Name, "a");
    EXPECT_EQ(root.Attributes.at("x"), u"1");
    EXPECT_EQ(root.Text, (std::vector<String>{u"t", u"u"}));
    ASSERT_EQ(root.Children.size(), 1u);
    EXPECT_EQ(root.Children[0]->Name, "b");
    EXPECT_EQ(root.Children[0]->Parent, &root);
    EXPECT_EQ(root.Children[0]->Text, std::vector<String>{String()});
}

TEST(BinaryXmlReaderTest, Version2ReusesNamesAndSkipsRawData) {
    const Parsed parsed = Parse(kVersion2);
    ASSERT_TRUE(parsed.ok);
    const xml_element& root = *parsed.root;
    EXPECT_EQ(root.Name, "a");
    EXPECT_EQ(root.Attributes.at("x"), u"1");
    // The raw item after the child leaves the child's following text empty.
    EXPECT_EQ(root.Text, (std::vector<String>{u"t", String()}));
    ASSERT_EQ(root.Children.size(), 1u);
    EXPECT_EQ(root.Children[0]->Name, "a");
    EXPECT_EQ(root.Children[0]->Text, std::vector<String>{String()});
}

TEST(BinaryXmlReaderTest, SmallestDocumentsOfBothVersions) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"v1 root named by id 5", Bytes({1, 0, 5, 1, 'a', 0, 1, 0})},
        {"v1 id 0 is an ordinary id", Bytes({1, 0, 0, 1, 'a', 0, 1, 0})},
        {"v2 empty text item", Bytes({2, 0, 5, 1, 'a', 0, 0, 0})},
        {"v2 raw data item", Bytes({2, 0, 5, 1, 'a', 0, 3, 'r', 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Parsed parsed = Parse(c.bytes);
        ASSERT_TRUE(parsed.ok);
        EXPECT_EQ(parsed.root->Name, "a");
        EXPECT_TRUE(parsed.root->Attributes.empty());
        EXPECT_TRUE(parsed.root->Children.empty());
        EXPECT_EQ(parsed.root->Text, std::vector<String>{String()});
    }
}

TEST(BinaryXmlReaderTest, RepeatedAttributeKeepsTheFirstValue) {
    const Parsed parsed = Parse(Bytes({2, 0, 5, 1, 'a',
                                       6, 1, 'x', 2, '1',  // x="1"
                                       6, 2, '2',          // x="2" by id
                                       0, 0, 0}));
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.root->Attributes.at("x"), u"1");
}

TEST(BinaryXmlReaderTest, DamageThatCanBeReadIsReportedAndTolerated) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* report;
    };
    const Case cases[] = {
        // Text count 0: the element keeps text 0 and gets no children.
        {"v1 text count 0", Bytes({1, 0, 5, 1, 'a', 0, 0, 2, 'h', 'i'}), "textCount"},
        // Odd attribute length field 3: one byte of value.
        {"v2 odd attribute length", Bytes({2, 0, 5, 1, 'a', 6, 1, 'x', 3, 'v', 0, 0, 0}),
         "(textLength & 1) == 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        const Parsed parsed = Parse(c.bytes);
        const std::string reported = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(parsed.ok);
        EXPECT_NE(reported.find(std::string("Assertion failed: ") + c.report), std::string::npos)
            << reported;
        EXPECT_TRUE(parsed.root->Children.empty());
    }
    EXPECT_EQ(Parse(cases[0].bytes).root->Text, std::vector<String>{u"hi"});
    EXPECT_EQ(Parse(cases[1].bytes).root->Attributes.at("x"), u"v");
}

// The text reader's first read takes only "BXML", so the binary reader starts at
// the version byte and, for an unknown version, stops right after the byte
// following it.
TEST(BinaryXmlReaderTest, UnknownVersionReadsNoFurtherThanTheByteAfterIt) {
    const std::string bytes = Bytes({3, 0, 5, 1, 'a', 0, 1, 0});
    buf_ifile<char> file(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    EXPECT_FALSE(XmlTest::Parse(file).ok);
    EXPECT_EQ(file.SeekRel(0), 6u);
}

TEST(BinaryXmlReaderTest, SignatureAloneEndsTheFile) {
    XmlTest::ChunkedInput file("BXML");
    EXPECT_FALSE(XmlTest::Parse(file).ok);
    EXPECT_EQ(file.LastError().Kind(), FileErrors::kEndOfFile);
}

TEST(BinaryXmlReaderTest, EveryTruncationFails) {
    for (const std::string& document : {kVersion1, kVersion2}) {
        for (std::size_t length = 4; length < document.size(); ++length) {
            SCOPED_TRACE(length);
            XmlTest::ChunkedInput file(document.substr(0, length));
            EXPECT_FALSE(XmlTest::Parse(file).ok);
            EXPECT_TRUE(file.HasFailed());
        }
    }
}

TEST(BinaryXmlReaderTest, HostileDocumentsFailWithoutCrashingOrHugeAllocations) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"v2 root position holds the end marker", Bytes({2, 0, 0})},
        // Length 0xFFFFFFF0 with two bytes behind it.
        {"v1 name length near 4 GiB", Bytes({1, 0, 5, 0xF0, 0xFF, 0xFF, 0xFF, 0x0F, 'a', 'b'})},
        {"v2 text item near 4 GiB", Bytes({2, 0, 5, 1, 'a', 0, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 'x'})},
        // Text count 0xFFFFFFFF, then the data ends.
        {"v1 text count near 4 GiB", Bytes({1, 0, 5, 1, 'a', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0})},
        {"VarUInt longer than five bytes", Bytes({2, 0, 0x85, 0x80, 0x80, 0x80, 0x80, 0x00, 1, 'a', 0, 0, 0})},
        {"VarUInt beyond 32 bits", Bytes({2, 0, 0x85, 0x80, 0x80, 0x80, 0x10, 1, 'a', 0, 0, 0})},
    };
    // Nesting far beyond the limit: each level is a complete element header.
    std::string deep1 = Bytes({1, 0, 5, 1, 'a', 0, 2, 0});
    std::string deep2 = Bytes({2, 0, 5, 1, 'a', 0, 0});
    for (int level = 0; level < 100000; ++level) {
        deep1 += std::string("\x05\x00\x02\x00", 4);
        deep2 += std::string("\x05\x00\x00", 3);
    }
    cases.push_back({"v1 deep nesting", deep1});
    cases.push_back({"v2 deep nesting", deep2});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Parse(c.bytes).ok);
    }
}

TEST(BinaryXmlReaderTest, NestingUpToTheLimitIsRead) {
    std::string document = Bytes({2, 0, 5, 1, 'a', 0, 0});
    for (std::size_t level = 1; level < kMaxXmlDepth; ++level) document += std::string("\x05\x00\x00", 3);
    for (std::size_t level = 0; level < kMaxXmlDepth; ++level) document += std::string("\x00\x00", 2);
    document.pop_back();  // the root's content ends with its end marker only
    const Parsed parsed = Parse(document);
    ASSERT_TRUE(parsed.ok);
    std::size_t depth = 1;
    for (const xml_element* e = parsed.root.get(); !e->Children.empty(); e = e->Children[0].get()) ++depth;
    EXPECT_EQ(depth, kMaxXmlDepth);
}

}  // namespace
