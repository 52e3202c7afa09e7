#pragma once
// The parsed command line: positional arguments, options (flags) and named
// arguments with values.
#include <cstddef>
#include <memory>
#include <vector>

#include "core/common/non_copyable.h"
#include "core/common/utf16_string.h"

namespace Common {

class TokenEnumerator;
class CommandLineParser;

class CommandLine : private NonCopyable {
public:
    virtual ~CommandLine() = default;
    virtual std::size_t GetPositionalArgsCount() const = 0;
    // An index out of range is reported through the safe assertion and gives
    // the empty text.
    virtual String GetPositionalArg(std::size_t index) const = 0;
    virtual bool IsOptionSet(const String& name) const = 0;
    // The value given last for the name, or `defaultValue` when it was not given.
    virtual String GetNamedArg(const String& name, const String& defaultValue) const = 0;
    // Every value given for the name, in the order given.
    virtual std::vector<String> GetNamedArgValues(const String& name) const = 0;
};

// What the parser reports while it reads the tokens.
class CommandLineArgumentHandler : private NonCopyable {
public:
    virtual ~CommandLineArgumentHandler() = default;
    virtual void AddPositionalArg(const String& token) = 0;
    virtual void AddOption(const String& name) = 0;
    virtual void AddNamedArg(const String& name, const String& value) = 0;
};

// Reads every token through the parser. Throws the parser's Common::Error
// ("Failed to parse command line.", kind 0xA); nothing is returned then.
std::unique_ptr<CommandLine> CreateCommandLine(TokenEnumerator& tokens, CommandLineParser& parser);

}  // namespace Common
