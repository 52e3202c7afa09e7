#pragma once
// The conditions the tape commands end with (SSC): each carries the stream
// bits (filemark, end of medium, incorrect length) and the INFORMATION field
// SSC sets for it.
#include <cstdint>
#include <optional>

#include "emulated_sense.h"
#include "emulated_device.h"

namespace Emulator {

inline constexpr SenseCode kFilemarkDetected{0x00, 0x00, 0x01};
inline constexpr SenseCode kEndOfPartitionDetected{0x00, 0x00, 0x02};
inline constexpr SenseCode kBeginningOfPartitionDetected{0x00, 0x00, 0x04};
inline constexpr SenseCode kEndOfDataDetected{0x08, 0x00, 0x05};
inline constexpr SenseCode kVolumeOverflow{0x0D, 0x00, 0x02};
inline constexpr SenseCode kUnrecoveredReadError{0x03, 0x11, 0x00};
inline constexpr SenseCode kWriteError{0x03, 0x0C, 0x00};
inline constexpr SenseCode kPositionPastBeginningOfMedium{0x05, 0x3B, 0x0C};

// `information` is a residue, negative for a block longer than asked for.
[[noreturn]] void ThrowStreamCondition(SenseCode code, StreamFlags flags, std::int64_t information);

// The tape faults a scenario injected (fault_rules.h): whether one of `kind`
// applies to the object at `position`, counting it when it does.
bool TakeTapeFault(EmulatedDevice& device, TapeFault::Kind kind, std::uint64_t position,
                   TapeFault* taken = nullptr);

}  // namespace Emulator
