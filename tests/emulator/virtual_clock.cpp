#include "virtual_clock.h"

namespace Emulator {

void VirtualClock::Advance(std::uint64_t milliseconds) {
    const std::uint64_t target = nowMs_ + milliseconds;
    // An event may schedule another, so take them one at a time.
    while (!events_.empty() && events_.begin()->first <= target) {
        auto due = events_.extract(events_.begin());
        if (due.key() > nowMs_) nowMs_ = due.key();
        due.mapped()();
    }
    nowMs_ = target;
}

void VirtualClock::Schedule(std::uint64_t atMs, std::function<void()> event) {
    events_.emplace(atMs, std::move(event));
}

}  // namespace Emulator
