#pragma once
// The virtual time of the emulated world. It moves only when the program waits
// (the seam's sleep) or a command takes time; events scheduled by a scenario
// run when the clock passes their time, in time order.
#include <cstdint>
#include <functional>
#include <map>

namespace Emulator {

class VirtualClock {
public:
    std::uint64_t NowMs() const { return nowMs_; }

    // Moves the clock on, running every event that falls due on the way with
    // the clock set to the event's time.
    void Advance(std::uint64_t milliseconds);

    // Runs `event` when the clock reaches `atMs` (at once on the next advance
    // if that time has passed).
    void Schedule(std::uint64_t atMs, std::function<void()> event);

    // Forgets every event not yet run. The events hold the world they act on,
    // which holds this clock: a world taken down must drop them to go.
    void DropEvents() { events_.clear(); }

private:
    std::uint64_t nowMs_ = 0;
    std::multimap<std::uint64_t, std::function<void()>> events_;
};

}  // namespace Emulator
