#pragma once
// The tape drive tests and the sequence that runs them on one drive, standalone
// or in a changer. Each test is a complete frame (check_harness.h): it catches
// its own failures, so a sequence goes on with its next test. Errors raised
// outside a test (taking the drive, describing it) leave the sequence.
#include <cstdint>

#include "enterprise/rsm/mtx/hcl/check_settings.h"
#include "enterprise/rsm/scsi/include/device.h"

namespace Mtx {
class Computer;
class Drive;
}  // namespace Mtx

namespace Hcl {

class DriveTests {
public:
    // Only stores the reference; the sequence uses the computer to take drives.
    explicit DriveTests(Mtx::Computer& computer) : computer_(computer) {}

    // "Inquiry": vendor, product, version and serial number of the drive.
    void TestDriveInquiry(const char* deviceDescription, Mtx::Drive& drive) const;
    // "Erase" (errors count as warnings): a long erase of the loaded tape.
    void TestErase(const char* deviceDescription, Mtx::Drive& drive) const;
    // "Ejecting tape from drive." (errors count as warnings): unload, check the
    // tape is out, load it again, check it is back.
    void TestEjectInject(const char* deviceDescription, Mtx::Drive& drive) const;
    // "Tape (MAM) attributes." (errors count as warnings): every attribute of
    // the loaded cartridge, one line each.
    void TestTapeAttributes(const char* deviceDescription, Mtx::Drive& drive) const;

    // "Basic operations with tape.": rewind, fast erase, block limits, writing
    // blocks and a filemark, spacing over it, through the tape driver.
    void TestBasicOperations(const char* deviceDescription, const Scsi::DeviceIdentifier& identifier) const;
    // "Reading/writing.": `dataSize` bytes written as a tape archive and read
    // back, with the speeds, for up to three block sizes.
    void TestReadingWriting(const char* deviceDescription, const Scsi::DeviceIdentifier& identifier,
                            std::uint64_t dataSize) const;

    // A drive outside a changer: its drive tests, then the eject test when the
    // plan asks for it. A plan without drive settings or without its drive
    // ends in a failed test instead of testing with values it does not hold.
    void RunStandaloneDriveTests(const DeviceTestSettings& settings) const;
    // "Inquiry", then as the settings say "Tape (MAM) attributes.", "Erase",
    // and with a data size "Basic operations with tape." and "Reading/writing.".
    void RunDriveTests(const Scsi::DeviceIdentifier& identifier, const DriveTestSettings& settings) const;

private:
    Mtx::Computer& computer_;
};

}  // namespace Hcl
