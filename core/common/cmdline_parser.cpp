/*
 * Implements the parser and its configurable sets. Parse strips a registered prefix from the
 * current token. It then either splits the rest at a value separator into a named argument or
 * takes the rest whole as an option, and checks either one against the keywords. A token without a
 * prefix is positional. The parser keeps clones of the three sets, so later changes to the
 * caller's builders do not reach it.
 */
#include "core/common/cmdline_parser.h"

#include <unicode/unistr.h>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

namespace Common {
namespace ParametrizedParser {

String CaseInsensitiveKeywordTraits::Normalize(const String& name) {
    icu::UnicodeString text(name.data(), static_cast<std::int32_t>(name.size()));
    text.toLower();
    // If ICU leaves the string bogus, the name is returned as given.
    if (text.isBogus()) return name;
    return String(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

bool PrefixBuilder::StripPrefix(const String& token, String& rest) const {
    const auto& prefixes = GetItems();
    // With prefixes "-" and "--", "--" sorts last and is tried first, so "--x" gives "x" rather
    // than "-x".
    for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
        if (token.starts_with(*it)) {
            rest = token.substr(it->size());
            return true;
        }
    }
    return false;
}

std::unique_ptr<Prefixes> PrefixBuilder::Clone() const {
    auto copy = std::make_unique<PrefixBuilder>();
    // Adding each text again rebuilds the same ordered set.
    for (const String& prefix : GetItems()) copy->Add(prefix);
    return copy;
}

bool ValueSeparatorBuilder::Split(const String& token, String& name, String& value) const {
    const auto& separators = GetItems();
    for (auto it = separators.rbegin(); it != separators.rend(); ++it) {
        // The greatest separator found wins, not the leftmost: with ":" and "=", "a:b=c" gives
        // name "a:b" and value "c".
        std::size_t at = token.find(*it);
        if (at == String::npos) continue;
        name = token.substr(0, at);
        value = token.substr(at + it->size());
        return true;
    }
    return false;
}

std::unique_ptr<ValueSeparators> ValueSeparatorBuilder::Clone() const {
    auto copy = std::make_unique<ValueSeparatorBuilder>();
    for (const String& separator : GetItems()) copy->Add(separator);
    return copy;
}

}  // namespace ParametrizedParser

namespace {

constexpr ErrorKind kCommandLineParseFailed = 0xA;

class Parser final : public CommandLineParser {
public:
    Parser(const ParametrizedParser::Prefixes& prefixes, const ParametrizedParser::ValueSeparators& separators,
           const ParametrizedParser::Keywords& keywords)
        : prefixes_(prefixes.Clone()), separators_(separators.Clone()), keywords_(keywords.Clone()) {}

    void Parse(TokenEnumerator& tokens, CommandLineArgumentHandler& handler) override {
        String token = tokens.GetToken();
        String rest;
        // A token without a prefix is positional even when it contains a separator.
        if (prefixes_->StripPrefix(token, rest)) {
            String name;
            String value;
            if (separators_->Split(rest, name, value))
                ParseNamedArg(name, value, handler);
            else
                ParseOption(rest, handler);
        } else {
            handler.AddPositionalArg(token);
        }
        // A throw skips this step, which leaves the enumerator on the token that failed.
        tokens.Next();
    }

    // CreateCommandLine uses this to choose matching name traits.
    bool IsCaseSensitive() const override { return keywords_->IsCaseSensitive(); }

private:
    void ParseNamedArg(const String& name, const String& value, CommandLineArgumentHandler& handler) const {
        // The keywords normalise the name themselves; the handler receives it as written.
        if (!keywords_->IsNamedArg(name))
            throw Error(COMMON_ERROR_SITE, kCommandLineParseFailed, Msg::FailedToParseCommandLine);
        handler.AddNamedArg(name, value);
    }

    void ParseOption(const String& name, CommandLineArgumentHandler& handler) const {
        if (!keywords_->IsOption(name))
            throw Error(COMMON_ERROR_SITE, kCommandLineParseFailed, Msg::FailedToParseCommandLine);
        handler.AddOption(name);
    }

    std::unique_ptr<ParametrizedParser::Prefixes> prefixes_;
    std::unique_ptr<ParametrizedParser::ValueSeparators> separators_;
    std::unique_ptr<ParametrizedParser::Keywords> keywords_;
};

}  // namespace

std::unique_ptr<CommandLineParser> CreateCommandLineParser(const ParametrizedParser::Prefixes& prefixes,
                                                           const ParametrizedParser::ValueSeparators& separators,
                                                           const ParametrizedParser::Keywords& keywords) {
    return std::make_unique<Parser>(prefixes, separators, keywords);
}

}  // namespace Common
