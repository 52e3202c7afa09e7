#pragma once
// What a tape drive model keeps beyond the device's unit state: the settings
// MODE SELECT changes. The tape's contents and its head position belong to
// the cartridge's medium, so they travel with the cartridge; whether a
// cartridge is in the drive and threaded is the device's (emulated_device.h).
#include <cstdint>
#include <memory>

#include "emulated_device.h"
#include "tape_medium.h"

namespace Emulator {

// The drive's limits (READ BLOCK LIMITS); a scenario may lower or raise the maximum.
inline constexpr std::uint32_t kDefaultMaximumBlockLength = 0x200000;
inline constexpr std::uint32_t kMinimumBlockLength = 1;

class TapeDriver;

struct SscState {
    std::uint32_t blockLength = 0;  // 0: variable-block mode
    std::uint8_t densityCode = 0;   // of the threaded tape
    bool compression = true;
    std::uint8_t bufferedMode = 1;
    std::uint32_t maximumBlockLength = kDefaultMaximumBlockLength;
    // The Linux tape driver's state for this drive (st_driver.h): the kernel
    // keeps it per device, across opens.
    std::shared_ptr<TapeDriver> driver;
};

SscState& DriveState(EmulatedDevice& device);
const SscState& DriveState(const EmulatedDevice& device);

// A cartridge has been threaded: the first load builds its tape from the
// scenario's contents; every load puts the head at the beginning and takes
// the cartridge's density.
void OnCartridgeThreaded(EmulatedDevice& device);

// The threaded tape, or the NOT READY condition that keeps the drive from it
// (no medium, becoming ready, a cleaning cartridge).
TapeMedium& RequireMedium(CommandContext& context);
// Also DATA PROTECT for a write-protected cartridge, and for a write-once
// cartridge anywhere but at the end of its data.
TapeMedium& RequireWritableMedium(CommandContext& context);

inline constexpr SenseCode kOperationInProgress{0x02, 0x04, 0x07};

// A motion or medium operation takes its time: with IMMED the command returns
// at once and the drive stays busy, refusing other commands with `notReady`
// (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS unless the operation has a
// code of its own); without IMMED the command lasts that long. REQUEST SENSE
// during an immediate one reports `polled` when given.
void TakeOperationTime(CommandContext& context, bool immediate, std::uint64_t durationMs,
                       std::optional<SenseCode> polled = std::nullopt,
                       SenseCode notReady = kOperationInProgress);

// What REQUEST SENSE reports while a tape operation runs (SPC ASC 00h).
inline constexpr SenseCode kEraseInProgress{0x00, 0x00, 0x18};
inline constexpr SenseCode kLocateInProgress{0x00, 0x00, 0x19};
inline constexpr SenseCode kRewindInProgress{0x00, 0x00, 0x1A};

}  // namespace Emulator
