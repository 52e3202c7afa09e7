#pragma once
// Marks the calling thread as inside a call of the device-node seam for as
// long as the object lives. What the emulated kernel allocates there is no
// allocation of the program's: a test that makes the program's allocations
// fail in turn leaves those alone, as a real kernel's memory is not the
// program's to run out of.
namespace Emulator {

class SeamCall {
public:
    SeamCall() { ++depth_; }
    ~SeamCall() { --depth_; }
    SeamCall(const SeamCall&) = delete;
    SeamCall& operator=(const SeamCall&) = delete;

    // Whether the calling thread is inside a seam call.
    static bool Active() { return depth_ > 0; }

private:
    static inline thread_local int depth_ = 0;
};

}  // namespace Emulator
