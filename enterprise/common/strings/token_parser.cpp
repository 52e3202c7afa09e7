#include "enterprise/common/strings/token_parser.h"

#include <memory>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

namespace Core {

namespace {

constexpr Common::ErrorKind kEmptyTokenNotAllowed = 0xE60001;
constexpr Common::ErrorKind kEmptyTokenList = 0xE60002;

// Forwards every event to its target.
class TokenAnalyzerDelegate : public virtual TokenAnalyzer {
public:
    explicit TokenAnalyzerDelegate(TokenAnalyzer& target) : target_(target) {}

    void Begin() override { target_.Begin(); }
    void OnDelimiter(const String& delimiter) override { target_.OnDelimiter(delimiter); }
    void OnToken(const String& token) override { target_.OnToken(token); }
    void End() override { target_.End(); }

protected:
    TokenAnalyzer& Target() { return target_; }

private:
    TokenAnalyzer& target_;
};

// A state of the analysis: an analyzer that also names the texts the scanner
// must find in the input.
class TokenAnalyzerState : public virtual TokenAnalyzer {
public:
    virtual std::set<String> GetSpecialTokens() const = 0;
};

// Without an escape every event goes to the target unchanged.
class AnalyzerRawState final : public TokenAnalyzerState, public TokenAnalyzerDelegate {
public:
    AnalyzerRawState(TokenAnalyzer& target, const std::set<String>& delimiters)
        : TokenAnalyzerDelegate(target), delimiters_(delimiters) {}

    std::set<String> GetSpecialTokens() const override { return delimiters_; }

private:
    std::set<String> delimiters_;
};

// With an escape the scanner's tokens and delimiters are gathered into one
// pending token until a delimiter that no escape precedes. The escape text
// itself stays in the token.
class EscapementAwareState final : public TokenAnalyzerState, public TokenAnalyzerDelegate {
public:
    EscapementAwareState(TokenAnalyzer& target, const std::set<String>& delimiters, const String& escape)
        : TokenAnalyzerDelegate(target), delimiters_(delimiters), escape_(escape) {}

    std::set<String> GetSpecialTokens() const override {
        std::set<String> specials = delimiters_;
        specials.insert(escape_);
        return specials;
    }

    void OnToken(const String& token) override {
        if (token.empty()) return;
        pending_ += token;
        escaped_ = false;
    }

    void OnDelimiter(const String& delimiter) override {
        lastSpecial_ = delimiter;
        if (delimiter == escape_ && !escaped_) {
            pending_ += delimiter;
            escaped_ = true;
        } else if (!escaped_) {
            Target().OnToken(pending_);
            pending_.clear();
            Target().OnDelimiter(delimiter);
        } else {
            pending_ += delimiter;
            escaped_ = false;
        }
    }

    void End() override {
        if (!pending_.empty() || !lastSpecial_.empty()) Target().OnToken(pending_);
        Target().End();
    }

private:
    std::set<String> delimiters_;
    String escape_;
    String pending_;
    bool escaped_ = false;
    String lastSpecial_;  // empty until the first special text
};

void EnsureThereIsNoEmptyToken(const std::set<String>& specials) {
    if (specials.contains(String()))
        throw Common::Error(COMMON_ERROR_SITE, kEmptyTokenNotAllowed, Msg::EmptyTokensNotAllowed);
}

void EnsureThereIsAnyToken(const std::set<String>& specials) {
    if (specials.empty()) throw Common::Error(COMMON_ERROR_SITE, kEmptyTokenList, Msg::EmptyTokenList);
}

// The scanner: finds the special texts in the input, longest first where one
// begins another, and reports the text between them as tokens.
class TokenIterator {
public:
    TokenIterator(const String& text, const std::set<String>& specials, TokenAnalyzer& analyzer)
        : text_(text), specials_(specials), analyzer_(analyzer) {
        EnsureThereIsAnyToken(specials_);
        EnsureThereIsNoEmptyToken(specials_);
    }

    // False once the text is used up; the last token (possibly empty) is
    // reported by the call that reaches the end.
    bool Advance() {
        if (position_ + 1 > text_.size()) return false;
        Step();
        if (position_ + 1 <= text_.size()) return true;
        analyzer_.OnToken(text_.substr(tokenStart_));
        return true;
    }

private:
    void Step() {
        for (auto it = specials_.rbegin(); it != specials_.rend(); ++it) {
            if (text_.compare(position_, it->size(), *it) != 0) continue;
            analyzer_.OnToken(text_.substr(tokenStart_, position_ - tokenStart_));
            analyzer_.OnDelimiter(*it);
            position_ += it->size();
            tokenStart_ = position_;
            return;
        }
        ++position_;
    }

    String text_;
    std::set<String> specials_;
    TokenAnalyzer& analyzer_;
    std::size_t position_ = 0;
    std::size_t tokenStart_ = 0;
};

}  // namespace

void AnalyzeTokens(const String& text, const TokenParserSettings& settings, TokenAnalyzer& analyzer) {
    std::unique_ptr<TokenAnalyzerState> state;
    if (!settings.escape.empty())
        state = std::make_unique<EscapementAwareState>(analyzer, settings.delimiters, settings.escape);
    else
        state = std::make_unique<AnalyzerRawState>(analyzer, settings.delimiters);

    state->Begin();
    std::set<String> specials = state->GetSpecialTokens();
    if (specials.empty()) {
        state->OnToken(text);
    } else {
        TokenIterator scanner(text, specials, *state);
        while (scanner.Advance()) {
        }
    }
    state->End();
}

}  // namespace Core
