#include "kernel/kernel_target.h"

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace KernelTest {
namespace {

constexpr const char* kTargetDriver = "/sys/bus/pseudo/drivers/scsi_debug/";
constexpr const char* kScsiDevices = "/sys/bus/scsi/devices/";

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
    const ssize_t length = readlink((classDevice + "/device").c_str(), target, sizeof target - 1);
    if (length <= 0) throw std::runtime_error("no device behind " + classDevice);
    const std::string link(target, static_cast<std::size_t>(length));
    return link.substr(link.rfind('/') + 1);
}

std::string GenericNodeOf(const std::string& address) {
    const std::vector<std::string> names = Entries(kScsiDevices + address + "/scsi_generic");
    if (names.size() != 1) throw std::runtime_error("the SCSI generic driver did not attach " + address);
    return "/dev/" + names.front();
}

// The number in "sgN".
long GenericNumber(const std::string& name) { return std::strtol(name.c_str() + 2, nullptr, 10); }

}  // namespace

std::string Unpadded(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string ReadAttribute(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    if (!(text << file.rdbuf())) throw std::runtime_error("cannot read " + path);
    std::string value = text.str();
    if (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

void WriteAttribute(const std::string& path, const std::string& value) {
    std::ofstream file(path);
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

void SetReportedDeviceType(int type) { WriteAttribute(std::string(kTargetDriver) + "ptype", std::to_string(type)); }

void SetResponseDelay(int jiffies) { WriteAttribute(std::string(kTargetDriver) + "delay", std::to_string(jiffies)); }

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
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return GenericNumber(a) < GenericNumber(b); });
    for (std::string& name : names) name = "/dev/" + name;
    return names;
}

}  // namespace KernelTest
