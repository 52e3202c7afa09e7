/*
 * Locates the target's tape device and changer through sysfs, reads and writes its attributes, and
 * drives the devices with SG_IO and tape ioctls of its own. FindTarget follows each driver class's
 * "device" link to a SCSI address, then finds the address's single generic node. Target-wide
 * settings are written to the driver's folder, while per-device counters and identities are read
 * from the device's address folder. SetTapeDriverOptions depends on StartStopUnit: it stops the
 * tape, sets the options and starts it again.
 */
#include "kernel/kernel_target.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KernelTest {
namespace {

constexpr const char* kScsiDevices = "/sys/bus/scsi/devices/";

// An attribute of the target's driver, which it applies to all its devices.
std::string TargetAttribute(const char* name) {
    std::string path = "/sys/bus/pseudo/drivers/scsi_debug/";
    path += name;
    return path;
}

// Returns an empty list when the folder cannot be opened; names come in readdir's order, unsorted.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (const dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(directory);
    return names;
}

// The device a class device belongs to: its "device" link ends in the
// device's address.
std::string AddressOfClassDevice(const std::string& classDevice) {
    char target[PATH_MAX];
    // readlink does not add a terminator, so the length it returns bounds the string; a link
    // ending in "/0:0:1:0" yields "0:0:1:0".
    const ssize_t length = readlink((classDevice + "/device").c_str(), target, sizeof target - 1);
    if (length <= 0) throw std::runtime_error("no device behind " + classDevice);
    const std::string link(target, static_cast<std::size_t>(length));
    return link.substr(link.rfind('/') + 1);
}

std::string GenericNodeOf(const std::string& address) {
    const std::vector<std::string> names = Entries(kScsiDevices + address + "/scsi_generic");
    // Zero entries, or more than one, both count as the generic driver not having attached.
    if (names.size() != 1) throw std::runtime_error("the SCSI generic driver did not attach " + address);
    return "/dev/" + names.front();
}

// The number in "sgN".
long GenericNumber(const std::string& name) { return std::strtol(name.c_str() + 2, nullptr, 10); }

}  // namespace

std::string Unpadded(std::string text) {
    // An all-space field gives npos, and npos + 1 wraps to 0, so everything is erased: "   "
    // becomes "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ReadAttribute(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    // Inserting the buffer fails when the file did not open and also when it held no characters,
    // so an empty attribute throws too.
    if (!(text << file.rdbuf())) throw std::runtime_error("cannot read " + path);
    std::string value = text.str();
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

void WriteAttribute(const std::string& path, const std::string& value) {
    std::ofstream file(path);
    // Flushing before the check makes a value the kernel rejects show up in the stream's state
    // here rather than in the destructor.
    file << value << std::flush;
    if (!file) throw std::runtime_error("cannot write " + value + " to " + path);
}

KernelTarget FindTarget() {
    KernelTarget target;
    target.tape.address = AddressOfClassDevice("/sys/class/scsi_tape/st0");
    target.tape.genericNode = GenericNodeOf(target.tape.address);
    target.tapeNode = "/dev/st0";
    target.nonRewindingTapeNode = "/dev/nst0";
    target.changer.address = AddressOfClassDevice("/sys/class/scsi_changer/sch0");
    target.changer.genericNode = GenericNodeOf(target.changer.address);
    return target;
}

void SetReportedDeviceType(int type) { WriteAttribute(TargetAttribute("ptype"), std::to_string(type)); }

void SetResponseDelay(int jiffies) { WriteAttribute(TargetAttribute("delay"), std::to_string(jiffies)); }

namespace {

void StartStopUnit(const TargetDevice& device, bool start) {
    constexpr std::uint8_t kUnitAttention = 0x6;
    const int node = open(device.genericNode.c_str(), O_RDWR | O_CLOEXEC);
    if (node < 0) throw std::runtime_error("cannot open " + device.genericNode);
    // START STOP UNIT (0x1B); bit 0 of byte 4 asks for start, and clearing it asks for stop.
    unsigned char cdb[6] = {0x1B, 0, 0, 0, static_cast<unsigned char>(start ? 0x01 : 0x00), 0};
    bool done = false;
    // The first try may only collect a pending unit attention, so one repeat is allowed for that
    // case alone.
    for (int attempt = 0; attempt < 2 && !done; ++attempt) {
        unsigned char sense[32] = {};
        sg_io_hdr_t header{};
        header.interface_id = 'S';
        header.dxfer_direction = SG_DXFER_NONE;
        header.cmd_len = sizeof cdb;
        header.cmdp = cdb;
        header.mx_sb_len = sizeof sense;
        header.sbp = sense;
        // Milliseconds, so sixty seconds.
        header.timeout = 60000;
        // When the ioctl fails, done stays false, and the node is still closed before the throw.
        if (ioctl(node, SG_IO, &header) != 0) break;
        done = header.sb_len_wr == 0 && header.status == 0;
        // Byte 2's low nibble is the sense key of fixed-format sense; any key but unit attention
        // ends the attempts.
        if (!done && (sense[2] & 0x0F) != kUnitAttention) break;
    }
    close(node);
    if (!done) throw std::runtime_error(std::string("the target did not ") + (start ? "start " : "stop ") + device.address);
}

}  // namespace

void StartDevice(const TargetDevice& device) { StartStopUnit(device, true); }

void StopDevice(const TargetDevice& device) { StartStopUnit(device, false); }

void SetTapeDriverOptions(const KernelTarget& target, std::uint32_t options) {
    StopDevice(target.tape);
    // O_NONBLOCK lets the node open while the device is stopped and not ready.
    const int node = open(target.nonRewindingTapeNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) throw std::runtime_error("cannot open " + target.nonRewindingTapeNode);
    // With MT_ST_BOOLEANS the value replaces the whole set of boolean options, so any option not
    // in `options` is turned off.
    const mtop operation{MTSETDRVBUFFER, static_cast<int>(MT_ST_BOOLEANS | options)};
    const int set = ioctl(node, MTIOCTOP, &operation);
    // Closed before the result is checked, so a failure does not leave the node open.
    close(node);
    if (set != 0) throw std::runtime_error("the tape driver did not take its options");
    StartDevice(target.tape);
}

std::int64_t CommandsInDevice(const std::string& address) {
    const std::string folder = kScsiDevices + address + "/";
    // Both counters are hexadecimal ("0x1a"). The done one is read first: a
    // count above 0 then says that a command was still in the device when
    // this call began.
    const long long done = std::strtoll(ReadAttribute(folder + "iodone_cnt").c_str(), nullptr, 16);
    const long long requested = std::strtoll(ReadAttribute(folder + "iorequest_cnt").c_str(), nullptr, 16);
    return requested - done;
}

SysfsIdentity IdentityOf(const std::string& address) {
    const std::string folder = kScsiDevices + address + "/";
    return {Unpadded(ReadAttribute(folder + "vendor")), Unpadded(ReadAttribute(folder + "model")),
            Unpadded(ReadAttribute(folder + "rev"))};
}

std::vector<std::string> GenericNodes() {
    std::vector<std::string> names = Entries("/sys/class/scsi_generic");
    // A numeric order puts sg2 before sg10, whereas a string comparison would not; the numbers are
    // read before "/dev/" is prefixed, since GenericNumber skips exactly the two characters of
    // "sg".
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return GenericNumber(a) < GenericNumber(b); });
    for (std::string& name : names) name = "/dev/" + name;
    return names;
}

}  // namespace KernelTest
