#include "ssc_sense.h"

#include <algorithm>

namespace Emulator {

void ThrowStreamCondition(SenseCode code, StreamFlags flags, std::int64_t information) {
    SenseError error(code, std::nullopt, information);
    error.stream = flags;
    throw error;
}

bool TakeTapeFault(EmulatedDevice& device, TapeFault::Kind kind, std::uint64_t position, TapeFault* taken) {
    std::vector<TapeFault>& faults = device.TapeFaults();
    const auto found = std::find_if(faults.begin(), faults.end(), [&](const TapeFault& fault) {
        if (fault.kind != kind) return false;
        // Early warning covers everything from its position on; the others one block.
        return kind == TapeFault::Kind::EarlyWarning ? position >= fault.block : position == fault.block;
    });
    if (found == faults.end()) return false;
    if (taken) *taken = *found;
    // "times" 0 acts every time; otherwise it counts down and the fault goes.
    if (found->times == 1)
        faults.erase(found);
    else if (found->times > 1)
        --found->times;
    return true;
}

}  // namespace Emulator
