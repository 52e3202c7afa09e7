#pragma once
// A configurable command-line parser. Three replaceable sets configure it: the
// option prefixes (such as "--"), the value separators (such as "=") and the
// keywords (option names and named-argument names). A prefixed token that is not
// a keyword of the right kind fails with "Failed to parse command line.".
#include <memory>
#include <set>

#include "core/common/cmdline.h"
#include "core/common/non_copyable.h"
#include "core/common/token_enum.h"
#include "core/common/utf16_string.h"

namespace Common {

class CommandLineParser : private NonCopyable {
public:
    virtual ~CommandLineParser() = default;
    // Reads the current token, reports it to `handler` and advances `tokens`.
    virtual void Parse(TokenEnumerator& tokens, CommandLineArgumentHandler& handler) = 0;
    virtual bool IsCaseSensitive() const = 0;
};

namespace ParametrizedParser {

// Keyword names are compared unchanged.
struct KeywordTraits {
    static constexpr bool kCaseSensitive = true;
    static String Normalize(const String& name) { return name; }
};

// Keyword names are lower-cased (ICU, default locale) before every use; a name
// ICU cannot convert stays unchanged.
struct CaseInsensitiveKeywordTraits {
    static constexpr bool kCaseSensitive = false;
    static String Normalize(const String& name);
};

// An ordered set of texts; a text added twice is kept once. Lookups walk it
// from the greatest text down, so of two texts where one begins the other the
// longer is tried first.
class Items {
public:
    void Add(const String& item) { items_.insert(item); }

protected:
    const std::set<String>& GetItems() const { return items_; }

private:
    std::set<String> items_;
};

class Prefixes : private NonCopyable {
public:
    virtual ~Prefixes() = default;
    // True when a registered prefix begins `token`; `rest` is then the token
    // without it (untouched otherwise).
    virtual bool StripPrefix(const String& token, String& rest) const = 0;
    virtual std::unique_ptr<Prefixes> Clone() const = 0;
};

class ValueSeparators : private NonCopyable {
public:
    virtual ~ValueSeparators() = default;
    // Splits at the first occurrence of the greatest registered separator that
    // occurs in `token`.
    virtual bool Split(const String& token, String& name, String& value) const = 0;
    virtual std::unique_ptr<ValueSeparators> Clone() const = 0;
};

class Keywords : private NonCopyable {
public:
    virtual ~Keywords() = default;
    virtual bool IsOption(const String& name) const = 0;
    virtual bool IsNamedArg(const String& name) const = 0;
    virtual std::unique_ptr<Keywords> Clone() const = 0;
    virtual bool IsCaseSensitive() const = 0;
};

class PrefixBuilder final : public Prefixes, private Items {
public:
    using Items::Add;
    bool StripPrefix(const String& token, String& rest) const override;
    std::unique_ptr<Prefixes> Clone() const override;
};

class ValueSeparatorBuilder final : public ValueSeparators, private Items {
public:
    using Items::Add;
    bool Split(const String& token, String& name, String& value) const override;
    std::unique_ptr<ValueSeparators> Clone() const override;
};

template <typename Traits>
class KeywordsBuilder final : public Keywords {
public:
    void AddOption(const String& name) { options_.insert(Traits::Normalize(name)); }
    void AddNamedArg(const String& name) { namedArgs_.insert(Traits::Normalize(name)); }

    bool IsOption(const String& name) const override { return options_.contains(Traits::Normalize(name)); }
    bool IsNamedArg(const String& name) const override { return namedArgs_.contains(Traits::Normalize(name)); }
    std::unique_ptr<Keywords> Clone() const override {
        auto copy = std::make_unique<KeywordsBuilder>();
        copy->options_ = options_;
        copy->namedArgs_ = namedArgs_;
        return copy;
    }
    bool IsCaseSensitive() const override { return Traits::kCaseSensitive; }

private:
    std::set<String> options_;
    std::set<String> namedArgs_;
};

}  // namespace ParametrizedParser

// A parser holding clones of the three sets.
std::unique_ptr<CommandLineParser> CreateCommandLineParser(const ParametrizedParser::Prefixes& prefixes,
                                                           const ParametrizedParser::ValueSeparators& separators,
                                                           const ParametrizedParser::Keywords& keywords);

}  // namespace Common
