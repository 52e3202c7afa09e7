#pragma once
// What the tape data tests share: the tape drive object of a device, reached
// through the Linux tape driver, a quick erase sent to the device directly as
// one SCSI command, and ending a test with a tape object's error. What they
// change of the drive is given back by DriverStateKeeper (driver_state_keeper.h).
#include <cstdint>
#include <memory>

#include "core/backup/tape_device.h"
#include "core/common/error.h"
#include "core/common/file_object.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Hcl {

// The longest device path the tape drive's descriptor is given; a longer path
// is cut to this many bytes.
inline constexpr std::uint32_t kTapeDevicePathBytes = 255;

// A closed tape drive with write access on the identifier's device node.
std::shared_ptr<backupmedia::TapeDrive> OpenTapeDrive(const Scsi::DeviceIdentifier& identifier);

// One short ERASE at the tape's current position, through a SCSI computer of its
// own. A drive that rejects the command is not an error here: the data the tests
// write next replaces whatever the erase would have removed. Transport failures
// (the node cannot be opened, the ioctl fails) are thrown.
void FastErase(const Scsi::DeviceIdentifier& identifier);

// Whether a tape object's error is the end of the medium (the file family's
// disk-full kind, which the tape driver's ENOSPC becomes).
bool IsEndOfMedium(const Common::Error& error);

// Ends the running test with the error's text as its message.
[[noreturn]] void FailWithError(const Common::Error& error);
// When the tape object holds an error: takes it (leaving the object clean) and
// ends the test with it.
void FailIfFailed(file_object& object);

// Starts the information line of a tape data test's next step, whose commands
// have not begun yet; a stop requested by a signal ends the test here instead
// (run_interruption.h).
TeeStream& LogStep(const TestScope& scope);

}  // namespace Hcl
