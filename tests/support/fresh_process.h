#pragma once
// Runs one test case alone in a new process of its test executable.
//
// Where the 32-bit build runs under user-mode emulation (qemu-i386), the first
// signal a process handles after any thread of it has ended can leave the main
// thread on that thread's thread-local storage: errno, pthread_self() and
// everything thread-local then belong to a dead thread. The kernel keeps
// thread-local storage per thread, so the same test passes natively. A test
// that handles a signal in its own process therefore starts with
//
//     if (TestSupport::RerunAloneInFreshProcess()) return;
//
// and its body runs where no thread has existed before, whatever ran before it.
// A fork alone would not do: the child inherits the emulator's stale state.
namespace TestSupport {

// In the test executable's own process: runs the current test again, alone, in
// a newly executed process of the same executable, fails the current test
// unless it ran there and passed, and returns true. In that new process:
// returns false, and the caller goes on with the test's body.
bool RerunAloneInFreshProcess();

}  // namespace TestSupport
