#pragma once
// The kernel's own SCSI target (scsi_debug) as the guest of the real-kernel
// test sets it up (guest_init.sh): a tape device, attached by the tape driver,
// and a medium changer, attached by the changer driver, each with its node of
// the SCSI generic driver. Everything here is read from or written to sysfs,
// the kernel's own account of its devices.
#include <cstdint>
#include <string>
#include <vector>

namespace KernelTest {

struct TargetDevice {
    std::string address;  // host:channel:target:lun, as the kernel log names it
    std::string genericNode;  // /dev/sgN
};

struct KernelTarget {
    TargetDevice tape;
    std::string tapeNode;            // /dev/st0
    std::string nonRewindingTapeNode;  // /dev/nst0
    TargetDevice changer;
};

// Finds the two devices through their drivers' classes; throws
// std::runtime_error when the guest did not make them.
KernelTarget FindTarget();

// The peripheral device type that the target's INQUIRY reports, for every
// device at once: scsi_debug answers with its current setting, whatever type
// a device was made with.
void SetReportedDeviceType(int type);

// Commands the target answers after `jiffies` (0: at once). Some it answers at
// once whatever the setting (INQUIRY, REQUEST SENSE, REPORT LUNS, and every
// command it refuses); TEST UNIT READY and MODE SENSE wait. The target takes
// a new setting only while no command is in it.
void SetResponseDelay(int jiffies);

// Starts or stops the device (START STOP UNIT) through its generic node,
// past a unit attention it still has to report. The target takes a REWIND,
// which the tape driver also sends when its rewinding node closes, for a
// stop, and reports itself not ready until it is started again. Sent by the
// test's own SG_IO, not through the program.
void StartDevice(const TargetDevice& device);
void StopDevice(const TargetDevice& device);

// The tape driver's boolean options. The target has no READ POSITION, which
// the driver sends as a ready device's node opens while the partition option
// (MT_ST_CAN_PARTITIONS) is on: then no node of the device opens. The options
// are set with the device stopped, when the driver asks nothing as the node
// opens; the device is started again.
void SetTapeDriverOptions(const KernelTarget& target, std::uint32_t options);

// Commands the mid layer has handed to the device and not yet seen end.
std::int64_t CommandsInDevice(const std::string& address);

// The device's identity as the kernel read it when it found the device,
// without the padding of the INQUIRY fields.
struct SysfsIdentity {
    std::string vendor;
    std::string model;
    std::string revision;
};
SysfsIdentity IdentityOf(const std::string& address);

// Every /dev/sgN node, in the order the program's scan meets them.
std::vector<std::string> GenericNodes();

// An INQUIRY text field without its trailing spaces.
std::string Unpadded(std::string text);

// A sysfs attribute's text without the trailing new line; throws when it
// cannot be read or written.
std::string ReadAttribute(const std::string& path);
void WriteAttribute(const std::string& path, const std::string& value);

}  // namespace KernelTest
