/*
 * Tests the command-line parser built from three sets: prefixes, value separators, and keywords
 * with case-sensitive or case-insensitive traits. A token enumerator over an argv range feeds it,
 * and CreateCommandLine sorts the tokens. Tokens without a known prefix are positional, a prefixed
 * bare option keyword sets that option, and a prefixed named keyword with a separator and value
 * appends that value. A prefixed token that fits no keyword of its kind throws Common::Error
 * naming ParseOption or ParseNamedArg. The enumerator converts UTF-8 to UTF-16 and throws once
 * exhausted.
 */
#include "core/common/cmdline_parser.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/cmdline.h"
#include "core/common/error.h"
#include "core/common/token_enum.h"

namespace {

using Common::ParametrizedParser::CaseInsensitiveKeywordTraits;
using Common::ParametrizedParser::KeywordsBuilder;
using Common::ParametrizedParser::KeywordTraits;
using Common::ParametrizedParser::PrefixBuilder;
using Common::ParametrizedParser::ValueSeparatorBuilder;

// Turns the vector into a token range. Its first element is an ordinary token, so a program name
// becomes positional 0.
std::unique_ptr<Common::CommandLine> Parse(Common::CommandLineParser& parser, const std::vector<const char*>& argv) {
    auto tokens = Common::CreateTokenEnumerator(argv.data(), argv.data() + argv.size());
    return Common::CreateCommandLine(*tokens, parser);
}

// The application's configuration: "--" options with "=" values.
class CommandLineParserTest : public ::testing::Test {
protected:
    CommandLineParserTest() {
        prefixes_.Add(u"--");
        separators_.Add(u"=");
        keywords_.AddOption(u"help");
        keywords_.AddOption(u"silent");
        keywords_.AddNamedArg(u"data-size");
        parser_ = Common::CreateCommandLineParser(prefixes_, separators_, keywords_);
    }

    PrefixBuilder prefixes_;
    ValueSeparatorBuilder separators_;
    KeywordsBuilder<KeywordTraits> keywords_;
    std::unique_ptr<Common::CommandLineParser> parser_;
};

struct RejectedCase {
    const char* token;
    const char* site;  // the parser function that refused it
};

TEST_F(CommandLineParserTest, RejectsPrefixedTokensThatAreNoKeywordOfTheirKind) {
    const RejectedCase cases[] = {
        {"--help=1", "ParseNamedArg"},     // an option written with a value
        {"--data-size", "ParseOption"},    // a named argument without one
        {"--", "ParseOption"},             // the bare prefix: empty name
        {"--Help", "ParseOption"},         // keywords are case-sensitive
        {"--unknown", "ParseOption"},
        {"--=5", "ParseNamedArg"},         // empty name with a value
        {"--other=5", "ParseNamedArg"},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.token);
        try {
            // A valid option before the rejected token shows that the whole parse fails on a later
            // token.
            Parse(*parser_, {"prog", "--silent", c.token});
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            // Every refusal carries the same kind and message, so only the recorded site tells an
            // option refusal from a named-argument one.
            EXPECT_EQ(error.Kind(), 0xAu);
            ASSERT_NE(error.chain, nullptr);
            EXPECT_STREQ(error.chain->function, c.site);
            EXPECT_THAT(Common::FormatErrorUtf8(error), ::testing::HasSubstr("Failed to parse command line."));
        }
    }
}

TEST_F(CommandLineParserTest, SortsTokensIntoPositionalsOptionsAndNamedValues) {
    // '-x' has no registered prefix and stays positional, and the repeated '--silent' is accepted.
    // Each data-size value is appended after splitting at the first '=', so 'a=b' survives and the
    // empty value counts too.
    auto line = Parse(*parser_, {"/opt/tool/prog", "-x", "--silent", "x", "--data-size=5G", "--silent",
                                 "--help", "--data-size=10G", "--data-size=a=b", "--data-size="});
    ASSERT_EQ(line->GetPositionalArgsCount(), 3u);
    EXPECT_EQ(line->GetPositionalArg(0), u"/opt/tool/prog");
    EXPECT_EQ(line->GetPositionalArg(1), u"-x");
    EXPECT_EQ(line->GetPositionalArg(2), u"x");
    EXPECT_TRUE(line->IsOptionSet(u"help"));
    EXPECT_TRUE(line->IsOptionSet(u"silent"));
    EXPECT_FALSE(line->IsOptionSet(u"data-size"));
    // GetNamedArg gives the last value even when it is empty, so the default 'none' is not used.
    EXPECT_EQ(line->GetNamedArg(u"data-size", u"none"), u"");
    EXPECT_THAT(line->GetNamedArgValues(u"data-size"), ::testing::ElementsAre(u"5G", u"10G", u"a=b", u""));
}

TEST_F(CommandLineParserTest, NamedArgumentGivesTheLastValueOrTheDefault) {
    auto line = Parse(*parser_, {"--data-size=5G", "--data-size=10G"});
    EXPECT_EQ(line->GetNamedArg(u"data-size", u"0"), u"10G");
    EXPECT_EQ(line->GetNamedArg(u"other", u"fallback"), u"fallback");
    EXPECT_TRUE(line->GetNamedArgValues(u"other").empty());
}

TEST_F(CommandLineParserTest, EmptyArgumentVectorGivesAnEmptyCommandLine) {
    // An empty vector gives an empty token range, so every query falls back to its empty answer or
    // default.
    auto line = Parse(*parser_, {});
    EXPECT_EQ(line->GetPositionalArgsCount(), 0u);
    EXPECT_FALSE(line->IsOptionSet(u"help"));
    EXPECT_EQ(line->GetNamedArg(u"data-size", u"d"), u"d");
}

TEST_F(CommandLineParserTest, PositionalIndexOutOfRangeIsReportedAndGivesEmptyText) {
    auto line = Parse(*parser_, {"prog"});
    ::testing::internal::CaptureStderr();
    // Index 1 is out of range with one positional, so the value comes back empty and an assertion
    // report goes to stderr. That report is checked only when QUORVEX_SAFE_ASSERT is unset.
    const String value = line->GetPositionalArg(1);
    const std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(value.empty());
    if (!std::getenv("QUORVEX_SAFE_ASSERT")) {
        EXPECT_THAT(report, ::testing::HasSubstr("Assertion failed: index < PositionalArgs.size()"));
    }
}

TEST_F(CommandLineParserTest, ParserKeepsCopiesOfItsSets) {
    keywords_.AddOption(u"late");
    // 'late' was added after the parser was created, yet the parser still rejects it.
    EXPECT_THROW(Parse(*parser_, {"--late"}), Common::Error);
}

TEST(CommandLineParserSets, LongerPrefixAndGreaterSeparatorAreTriedFirst) {
    PrefixBuilder prefixes;
    prefixes.Add(u"-");
    prefixes.Add(u"--");
    prefixes.Add(u"--");  // stored once
    ValueSeparatorBuilder separators;
    separators.Add(u"=");
    separators.Add(u":");
    KeywordsBuilder<KeywordTraits> keywords;
    keywords.AddOption(u"v");
    keywords.AddNamedArg(u"a");
    keywords.AddNamedArg(u"a:b");
    auto parser = Common::CreateCommandLineParser(prefixes, separators, keywords);

    // "=" is greater than ":", so it splits first even though ":" comes earlier.
    auto line = Parse(*parser, {"--v", "-v", "--a:b=c"});
    EXPECT_TRUE(line->IsOptionSet(u"v"));
    EXPECT_THAT(line->GetNamedArgValues(u"a:b"), ::testing::ElementsAre(u"c"));
    // The token went to 'a:b', so nothing reaches the shorter named argument 'a'.
    EXPECT_THAT(line->GetNamedArgValues(u"a"), ::testing::IsEmpty());
    EXPECT_THROW(Parse(*parser, {"---v"}), Common::Error);  // "--" strips, "-v" is no keyword
}

TEST(CommandLineParserSets, CaseInsensitiveKeywordsLowerCaseNamesButNotValues) {
    PrefixBuilder prefixes;
    prefixes.Add(u"--");
    ValueSeparatorBuilder separators;
    separators.Add(u"=");
    KeywordsBuilder<CaseInsensitiveKeywordTraits> keywords;
    keywords.AddOption(u"Help");
    keywords.AddNamedArg(u"name");
    auto parser = Common::CreateCommandLineParser(prefixes, separators, keywords);
    // 'Help' was registered in mixed case, yet it matches both '--HELP' and a query for 'hElP'.
    EXPECT_FALSE(parser->IsCaseSensitive());

    auto line = Parse(*parser, {"--HELP", "--NaMe=MiXeD", "Positional", "--name=\xC3\x84"});
    EXPECT_TRUE(line->IsOptionSet(u"help"));
    EXPECT_TRUE(line->IsOptionSet(u"hElP"));
    // Values keep their case: 'MiXeD' is unchanged, and the UTF-8 bytes C3 84 arrive as U+00C4,
    // not lowered.
    EXPECT_THAT(line->GetNamedArgValues(u"NAME"), ::testing::ElementsAre(u"MiXeD", u"\u00C4"));
    EXPECT_EQ(line->GetPositionalArg(0), u"Positional");
}

TEST(TokenEnumeratorTest, ConvertsUtf8AndFailsWhenExhausted) {
    // C3 A9 is valid UTF-8 for U+00E9, while the lone byte FF is invalid and becomes the
    // replacement character U+FFFD.
    const char* argv[] = {"a\xC3\xA9", "\xFF"};
    auto tokens = Common::CreateTokenEnumerator(std::begin(argv), std::end(argv));
    ASSERT_TRUE(tokens->HasToken());
    EXPECT_EQ(tokens->GetToken(), u"a\u00E9");
    tokens->Next();
    EXPECT_EQ(tokens->GetToken(), u"\uFFFD");
    tokens->Next();
    EXPECT_FALSE(tokens->HasToken());
    // Once the tokens are exhausted, both GetToken and Next throw. Each names itself as the site,
    // with kind 0xB and the no-data message.
    for (const char* site : {"GetToken", "Next"}) {
        SCOPED_TRACE(site);
        try {
            if (std::strcmp(site, "GetToken") == 0)
                (void)tokens->GetToken();
            else
                tokens->Next();
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            EXPECT_EQ(error.Kind(), 0xBu);
            EXPECT_STREQ(error.chain->function, site);
            EXPECT_THAT(Common::FormatErrorUtf8(error),
                        ::testing::HasSubstr("Failed to get data. No data is available."));
        }
    }
}

}  // namespace
