#pragma once
// The hcl tests' failing allocations, defined with the harness in
// console_out_of_memory_test.cpp.
namespace HclTesting {

// Allocations of this thread still to pass before one fails; negative: none
// fails. The one that fails leaves kFailureReached.
extern thread_local long allocationsBeforeFailure;
inline constexpr long kFailureReached = -2;

}  // namespace HclTesting
