#pragma once
// The driver state a tape data test changes, read before it and given back
// after it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/tape_device.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Hcl {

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
// What the drive refuses to take back stays as the test set it; the test's log
// says so, as it says what could not be read.
//
// Made inside the test's body, it goes before the test's error and result
// lines are written, whether the body ends, fails or is stopped by a signal
// (run_interruption.h): its lines are the test's.
//
// Giving back needs no memory: the drive object it goes through and the line
// for memory running out are made with the keeper, before the test changes
// anything. Only a line about a refused setting needs memory; when that cannot
// be had, the prepared line says that the settings may not all be back.
class DriverStateKeeper {
public:
    explicit DriverStateKeeper(const Scsi::DeviceIdentifier& identifier);
    // Gives the state back through the drive object of its own, so it must go
    // after the test's drives are closed (the driver lets one user open the
    // drive at a time). Nothing when the test's drive never opened. When memory
    // ran out meanwhile the test fails: unless the body is already leaving by
    // an exception, std::bad_alloc leaves for the test frame.
    ~DriverStateKeeper() noexcept(false);
    DriverStateKeeper(const DriverStateKeeper&) = delete;
    DriverStateKeeper& operator=(const DriverStateKeeper&) = delete;

    // The test's drive has opened, before the test sets a block size: takes
    // the driver's block size from it, and says in the running test's log what
    // could not be read. A drive that failed to open changed nothing.
    void DriveOpened(backupmedia::TapeDrive& drive);

private:
    // An information line for each setting the drive does not take back.
    // False when such a line could not be made for want of memory.
    bool GiveBack();

    Scsi::DeviceIdentifier identifier_;
    std::shared_ptr<backupmedia::TapeDrive> giveBackDrive_;
    std::string outOfMemoryLine_;
    // Exceptions on their way when the keeper was made: more at its end means
    // that the body is leaving by one, which fails the test by itself.
    int exceptionsAtStart_;
    std::optional<std::uint32_t> options_;
    std::optional<bool> compression_;
    std::optional<std::uint32_t> blockSize_;
    std::vector<std::string> unread_;
    bool opened_ = false;
};

}  // namespace Hcl
