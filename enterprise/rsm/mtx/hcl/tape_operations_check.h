#pragma once
// What the tape data tests share: the tape drive object of a device, reached
// through the Linux tape driver, a quick erase sent to the device directly as
// one SCSI command, and ending a test with a tape object's error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/tape_device.h"
#include "core/common/error.h"
#include "core/common/file_object.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Hcl {

// The longest device path the tape drive's descriptor is given; a longer path
// is cut to this many bytes.
inline constexpr std::uint32_t kTapeDevicePathBytes = 255;

// A closed tape drive with write access on the identifier's device node.
std::shared_ptr<backupmedia::TapeDrive> OpenTapeDrive(const Scsi::DeviceIdentifier& identifier);

// Gives the drive back, when it goes, the driver state the tape data tests
// change, all of which outlives the test: the tape driver's boolean options and
// the drive's data compression, which every open of a test's drive sets
// (buffering and read-ahead off, compression off), and the block size a test
// sets. The driver keeps its options and block size across opens and the drive
// its compression across loads, so a backup after the run would write without
// buffering and compression, and the next run would take the test's block size
// for the drive's own.
//
// Made before the test first opens its drive: the options come from the
// driver's sysfs attribute, the compression from the drive's data compression
// page through a SCSI computer of its own. What cannot be read stays as the
// test leaves it; a drive that cannot compress has no compression to give back.
class DriverStateKeeper {
public:
    explicit DriverStateKeeper(const Scsi::DeviceIdentifier& identifier);
    // Gives the state back through a drive object of its own, so it must go
    // after the test's drives are closed (the driver lets one user open the
    // drive at a time). Nothing when the test's drive never opened.
    ~DriverStateKeeper();
    DriverStateKeeper(const DriverStateKeeper&) = delete;
    DriverStateKeeper& operator=(const DriverStateKeeper&) = delete;

    // The test's drive has opened, before the test sets a block size: takes
    // the driver's block size from it, and says in the running test's log what
    // could not be read. A drive that failed to open changed nothing.
    void DriveOpened(backupmedia::TapeDrive& drive);

private:
    Scsi::DeviceIdentifier identifier_;
    std::optional<std::uint32_t> options_;
    std::optional<bool> compression_;
    std::optional<std::uint32_t> blockSize_;
    std::vector<std::string> unread_;
    bool opened_ = false;
};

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

}  // namespace Hcl
