#pragma once
// The common tests' failing allocations, defined with the harness in
// descriptor_registry_test.cpp.
namespace CommonTesting {

// While set, every allocation of this thread fails.
extern thread_local bool noMemory;

// Runs `work` with no memory on this thread; false when std::bad_alloc left
// it. Memory is back on return, whichever way `work` ended.
template <class Work>
bool RunWithoutMemory(Work work) {
    noMemory = true;
    try {
        work();
    } catch (...) {
        noMemory = false;
        return false;
    }
    noMemory = false;
    return true;
}

}  // namespace CommonTesting
