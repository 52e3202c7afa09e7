#pragma once
// A cursor over the program's argument vector, read by the command-line parser.
#include <memory>

#include "core/common/non_copyable.h"
#include "core/common/utf16_string.h"

namespace Common {

class TokenEnumerator : private NonCopyable {
public:
    virtual ~TokenEnumerator() = default;
    virtual bool HasToken() const = 0;
    // A copy of the current token. Throws Common::Error 0xB when exhausted.
    virtual String GetToken() const = 0;
    // Throws Common::Error 0xB when exhausted.
    virtual void Next() = 0;
};

// Tokens from an array of zero-terminated UTF-8 texts [first, end); malformed
// bytes become U+FFFD.
std::unique_ptr<TokenEnumerator> CreateTokenEnumerator(const char* const* first, const char* const* end);

}  // namespace Common
