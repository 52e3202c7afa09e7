#pragma once
// The timeout every configured operation hands to its commands' Execute.
#include <cstdint>

namespace Mtx {

class OperationWithTimeout {
protected:
    explicit OperationWithTimeout(std::uint32_t timeoutSeconds) : timeout_(timeoutSeconds) {}
    std::uint32_t GetTimeout() const { return timeout_; }

private:
    std::uint32_t timeout_;  // whole seconds, as configured
};

}  // namespace Mtx
