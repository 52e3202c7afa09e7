#pragma once
// Splits a text at any of a set of delimiter texts, optionally with an escape
// text that makes the following delimiter part of the token, and reports the
// start, each token, each delimiter and the end to a TokenAnalyzer.
#include <set>

#include "core/common/utf16_string.h"

namespace Core {

class TokenAnalyzer {
public:
    virtual ~TokenAnalyzer() = default;
    virtual void Begin() = 0;
    virtual void OnDelimiter(const String& delimiter) = 0;
    virtual void OnToken(const String& token) = 0;
    virtual void End() = 0;
};

// Collects every token, empty ones included, through an output iterator.
template <typename OutputIterator>
class ExpressionWriter final : public TokenAnalyzer {
public:
    explicit ExpressionWriter(OutputIterator output) : output_(output) {}

    void Begin() override {}
    void OnDelimiter(const String&) override {}
    void OnToken(const String& token) override {
        *output_ = token;
        ++output_;
    }
    void End() override {}

private:
    OutputIterator output_;
};

struct TokenParserSettings {
    std::set<String> delimiters;
    String escape;  // empty: no escape
};

// Runs one analysis. Without delimiters and escape the whole text (even an
// empty one) is one token. Throws Common::Error when a delimiter or the escape
// is the empty text.
void AnalyzeTokens(const String& text, const TokenParserSettings& settings, TokenAnalyzer& analyzer);

}  // namespace Core
