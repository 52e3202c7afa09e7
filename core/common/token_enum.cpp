/*
 * Copies the argument texts into UTF-16 tokens once, then hands out a cursor that walks them front
 * to back. Reading or advancing past the last token throws error 0xB with the no-data message.
 */
#include "core/common/token_enum.h"

#include <vector>

#include "core/common/error.h"
#include "core/common/message_catalog.h"

namespace Common {

namespace {

constexpr ErrorKind kNoDataAvailable = 0xB;

class TokenEnumeratorImpl final : public TokenEnumerator {
public:
    explicit TokenEnumeratorImpl(std::vector<String> tokens) : tokens_(std::move(tokens)) {}

    bool HasToken() const override { return position_ < tokens_.size(); }

    String GetToken() const override {
        if (!HasToken()) throw Error(COMMON_ERROR_SITE, kNoDataAvailable, Msg::NoDataAvailable);
        return tokens_[position_];
    }

    void Next() override {
        if (!HasToken()) throw Error(COMMON_ERROR_SITE, kNoDataAvailable, Msg::NoDataAvailable);
        ++position_;
    }

private:
    std::vector<String> tokens_;
    // Index of the current token. It equals tokens_.size() once exhausted, which is what HasToken
    // tests before GetToken and Next act.
    std::size_t position_ = 0;
};

}  // namespace

// An empty range (first == end) gives an enumerator whose HasToken is false from the start.
std::unique_ptr<TokenEnumerator> CreateTokenEnumerator(const char* const* first, const char* const* end) {
    std::vector<String> tokens;
    for (const char* const* it = first; it != end; ++it) {
        String token;
        Utf8ToUtf16(token, *it);  // U+FFFD stands in for bad bytes; the flag is not needed
        tokens.push_back(std::move(token));
    }
    return std::make_unique<TokenEnumeratorImpl>(std::move(tokens));
}

}  // namespace Common
