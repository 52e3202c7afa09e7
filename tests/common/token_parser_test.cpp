/*
 * Tests AnalyzeTokens, which splits text at the configured delimiters and reports to a
 * TokenAnalyzer a Begin call, alternating tokens and delimiters, and an End call. Collect keeps
 * only the tokens, through an ExpressionWriter; EventLog records every call so their order can be
 * checked. The settings hold the delimiter list first and the escape text second.
 */
#include "enterprise/common/strings/token_parser.h"

#include <iterator>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/error.h"

namespace {

using Core::TokenParserSettings;

std::vector<String> Collect(const String& text, const TokenParserSettings& settings) {
    std::vector<String> tokens;
    // The writer appends each token to the vector through the back inserter; the cases show
    // delimiters are not kept.
    Core::ExpressionWriter writer(std::back_inserter(tokens));
    Core::AnalyzeTokens(text, settings, writer);
    return tokens;
}

// Records every event, so the order of tokens and delimiters shows.
class EventLog final : public Core::TokenAnalyzer {
public:
    void Begin() override { events.push_back(u"<begin>"); }
    void OnDelimiter(const String& delimiter) override { events.push_back(u"D:" + delimiter); }
    void OnToken(const String& token) override { events.push_back(u"T:" + token); }
    void End() override { events.push_back(u"<end>"); }
    std::vector<String> events;
};

struct SplitCase {
    const char16_t* text;
    std::vector<String> tokens;
};

TEST(TokenParserTest, SplitsAtACommaKeepingSpacesAndEmptyTokens) {
    // Spaces stay part of tokens and each delimiter has a token on either side, so "," gives two
    // empty tokens while empty text gives none.
    const TokenParserSettings settings{{u","}, u""};
    const SplitCase cases[] = {
        {u"1, 2,3", {u"1", u" 2", u"3"}},
        {u"", {}},
        {u",", {u"", u""}},
        {u",1", {u"", u"1"}},
        {u"1,", {u"1", u""}},
        {u"1,,2", {u"1", u"", u"2"}},
        {u"7", {u"7"}},
        {u"12", {u"12"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.text));
        EXPECT_EQ(Collect(c.text, settings), c.tokens);
    }
}

TEST(TokenParserTest, LongerDelimiterWinsWhereOneBeginsAnother) {
    const TokenParserSettings settings{{u",", u",,"}, u""};
    EventLog log;
    Core::AnalyzeTokens(u"a,,,b", settings, log);
    // At "a,,,b" the two-character ",," matches first, leaving "," before "b", with an empty token
    // between the two delimiters.
    EXPECT_THAT(log.events, ::testing::ElementsAre(u"<begin>", u"T:a", u"D:,,", u"T:", u"D:,", u"T:b", u"<end>"));
}

TEST(TokenParserTest, WithoutSpecialsTheWholeTextIsOneToken) {
    const TokenParserSettings settings{};
    EXPECT_THAT(Collect(u"a,b", settings), ::testing::ElementsAre(u"a,b"));
    // With no delimiters even empty text is one token, unlike the comma case where it gives none.
    EXPECT_THAT(Collect(u"", settings), ::testing::ElementsAre(u""));
}

TEST(TokenParserTest, EscapeKeepsTheFollowingDelimiterInTheToken) {
    // The escape stays in the token text; it protects only a delimiter right after it.
    const TokenParserSettings settings{{u","}, u"\\"};
    const SplitCase cases[] = {
        {u"a\\,b", {u"a\\,b"}},
        {u"a\\,b,c", {u"a\\,b", u"c"}},
        {u"a\\\\,b", {u"a\\\\", u"b"}},  // an escaped escape does not escape the comma
        {u"a\\", {u"a\\"}},              // a trailing escape stays in the last token
        {u"\\x,y", {u"\\x", u"y"}},      // text after an escape clears it
        {u"1,", {u"1", u""}},
        {u",", {u"", u""}},
        {u"", {}},
        {u"abc", {u"abc"}},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(Common::ToUtf8(c.text));
        EXPECT_EQ(Collect(c.text, settings), c.tokens);
    }
}

TEST(TokenParserTest, EmptyDelimiterOrEscapeIsRefused) {
    EventLog log;
    try {
        // The empty second delimiter makes AnalyzeTokens throw Common::Error of kind 0xE60001 with
        // the empty-token message.
        Core::AnalyzeTokens(u"a,b", TokenParserSettings{{u",", u""}, u""}, log);
        ADD_FAILURE() << "no error";
    } catch (const Common::Error& error) {
        EXPECT_EQ(error.Kind(), 0xE60001u);
        EXPECT_THAT(Common::FormatErrorUtf8(error), ::testing::HasSubstr("Empty tokens are not allowed."));
    }
    // Begin was already delivered; nothing else was.
    EXPECT_THAT(log.events, ::testing::ElementsAre(u"<begin>"));
}

}  // namespace
