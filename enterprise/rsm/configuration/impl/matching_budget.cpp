#include "enterprise/rsm/configuration/impl/matching_budget.h"

#include <time.h>

namespace Rsm {
namespace {

// Work counted between two readings of the clock. The backtracking matcher
// counts its costliest work between two readings too, so the time between
// readings stays below a millisecond, and an ordinary match reads the clock
// once every hundred callouts or so.
constexpr std::size_t kWorkBetweenReadings = 256;

std::chrono::nanoseconds ReadSystemClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

class SystemClock final : public MatchingClock {
public:
    std::chrono::nanoseconds Now() const override { return ReadSystemClock(CLOCK_MONOTONIC); }
    std::chrono::nanoseconds ThreadTime() const override { return ReadSystemClock(CLOCK_THREAD_CPUTIME_ID); }
};

}  // namespace

const MatchingClock& SystemMatchingClock() {
    static const SystemClock clock;
    return clock;
}

MatchingBudget::MatchingBudget(const MatchingClock& clock, std::chrono::nanoseconds time)
    : clock_(clock),
      time_(time),
      startThreadTime_(clock.ThreadTime()),
      deadline_(clock.Now() + time),
      lastNow_(deadline_ - time),
      linearSince_(startThreadTime_) {}

MatchingBudget::~MatchingBudget() = default;

bool MatchingBudget::Charge(std::size_t work) {
    workSinceReading_ += work;
    if (workSinceReading_ < kWorkBetweenReadings) return true;
    return ReadClock();
}

bool MatchingBudget::ReadClock() {
    workSinceReading_ = 0;
    lastNow_ = clock_.Now();
    lastMatchTime_ = lastNow_ - matchStart_;
    if (lastNow_ < deadline_) return true;
    // The thread cannot have worked longer than the time that passed, so the
    // rest of its processor time is the least time still to pass.
    const std::chrono::nanoseconds worked = clock_.ThreadTime() - startThreadTime_ - leftOut_;
    if (worked >= time_) return false;
    deadline_ = lastNow_ + (time_ - worked);
    return true;
}

// A match starts where the last reading of the clock left off, so that a
// lookup reads it once per match. The run of linear-time matches before it,
// if any, ends here: what the thread worked since it began was theirs.
void MatchingBudget::StartBacktracking() {
    if (linearSince_) {
        leftOut_ += clock_.ThreadTime() - *linearSince_;
        linearSince_.reset();
    }
    matchStart_ = lastNow_;
}

bool MatchingBudget::EndBacktracking() { return ReadClock(); }

void MatchingBudget::StartLinear() {
    if (!linearSince_) linearSince_ = clock_.ThreadTime();
}

// The wall time a linear-time match took is at least its processor time, so
// moving the deadline by it never lets Now() pass the deadline before the
// backtracking matches can have spent the time.
void MatchingBudget::EndLinear() {
    const std::chrono::nanoseconds now = clock_.Now();
    deadline_ += now - lastNow_;
    lastNow_ = now;
    lastMatchTime_ = {};
}

}  // namespace Rsm
