#pragma once
// The linear-time engine is not written to survive an allocation that fails
// inside it: it would go on with its own structures half built. So it runs
// with memory set aside. While a thread runs it, an allocation that fails
// gives the reserve back to the system and is made again, so that the engine
// ends its work whole; once it has returned, memory running out is reported
// as anywhere else, outside the engine.
#include <cstddef>
#include <utility>

namespace Rsm {

// More than the engine takes for one pattern, or for one match of it.
inline constexpr std::size_t kLinearEngineReserve = 16 * 1024 * 1024;

class LinearEngineCall {
public:
    // Takes the reserve when it is not held; throws std::bad_alloc when that
    // fails.
    LinearEngineCall();
    LinearEngineCall(const LinearEngineCall&) = delete;
    LinearEngineCall& operator=(const LinearEngineCall&) = delete;
    ~LinearEngineCall();
    // After the engine has returned: throws std::bad_alloc when an
    // allocation failed while it ran.
    void Finish();

private:
    bool running_ = true;
};

// Where the reserve lies while it is set aside; null while it is not. For
// checking that memory running out gives it back to the system.
const void* HeldLinearEngineReserve();

// Runs `work`, which calls the engine, with the reserve set aside.
template <typename Work>
auto WithLinearEngineReserve(Work&& work) {
    LinearEngineCall call;
    auto result = std::forward<Work>(work)();
    call.Finish();
    return result;
}

}  // namespace Rsm
