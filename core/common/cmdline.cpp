/*
 * Builds the parsed command line by having the parser report each token to one object that is both
 * the parser's handler and the returned read-only view. CreateCommandLine picks the name traits
 * from the parser's case sensitivity, so names are normalised the same way when stored and when
 * looked up.
 */
#include "core/common/cmdline.h"

#include <map>
#include <set>

#include "core/common/cmdline_parser.h"
#include "core/common/safe_assert.h"
#include "core/common/token_enum.h"

namespace Common {

namespace {

// Joining both interfaces lets one object be filled as a handler and then returned as a
// CommandLine.
class CommandLineHandler : public CommandLine, public CommandLineArgumentHandler {};

// Names go through the traits (lower-cased for case-insensitive keywords);
// values and positional arguments are kept as given.
template <typename Traits>
class CommandLineImpl final : public CommandLineHandler, private Traits {
public:
    std::size_t GetPositionalArgsCount() const override { return PositionalArgs.size(); }

    String GetPositionalArg(std::size_t index) const override {
        if (index >= PositionalArgs.size()) {
            SafeAssertFailed("index < PositionalArgs.size()", "core/common/cmdline", __LINE__);
            return String();
        }
        return PositionalArgs[index];
    }

    bool IsOptionSet(const String& name) const override { return Options.contains(Traits::Normalize(name)); }

    String GetNamedArg(const String& name, const String& defaultValue) const override {
        auto it = NamedArgs.find(Traits::Normalize(name));
        // With values a and then b given for one name, b is returned.
        if (it == NamedArgs.end() || it->second.empty()) return defaultValue;
        return it->second.back();
    }

    std::vector<String> GetNamedArgValues(const String& name) const override {
        auto it = NamedArgs.find(Traits::Normalize(name));
        return it == NamedArgs.end() ? std::vector<String>() : it->second;
    }

    void AddPositionalArg(const String& token) override { PositionalArgs.push_back(token); }
    void AddOption(const String& name) override { Options.insert(Traits::Normalize(name)); }
    void AddNamedArg(const String& name, const String& value) override {
        NamedArgs[Traits::Normalize(name)].push_back(value);
    }

private:
    std::vector<String> PositionalArgs;
    // An option given more than once is stored once.
    std::set<String> Options;
    // Each name keeps all its values in the order they were given.
    std::map<String, std::vector<String>> NamedArgs;
};

}  // namespace

std::unique_ptr<CommandLine> CreateCommandLine(TokenEnumerator& tokens, CommandLineParser& parser) {
    std::unique_ptr<CommandLineHandler> commandLine;
    // Each Parse call consumes one token. A parse error propagates out, and the partly filled
    // object is freed by its unique_ptr.
    if (parser.IsCaseSensitive())
        commandLine = std::make_unique<CommandLineImpl<ParametrizedParser::KeywordTraits>>();
    else
        commandLine = std::make_unique<CommandLineImpl<ParametrizedParser::CaseInsensitiveKeywordTraits>>();
    while (tokens.HasToken()) parser.Parse(tokens, *commandLine);
    return commandLine;
}

}  // namespace Common
