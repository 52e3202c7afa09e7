// Device discovery on Linux: probing /dev/stN, /dev/sgN and /dev/sdX.
#include <sys/stat.h>

#include <string>

#include "core/common/error.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/computer.h"

namespace Scsi {
namespace {

const std::string kDevicePathPrefix = "/dev/";
constexpr std::uint32_t kProbeTimeoutSeconds = 300;
// A filter no five-bit device type equals: keep every node that answers.
constexpr std::uint32_t kAnyDeviceType = 32;

bool NodeExists(const std::string& path) {
    struct stat status {};
    return Linex::DeviceNode::Stat(path.c_str(), &status) == 0;
}

DeviceIdentifier IdentifierForPath(const std::string& path) {
    DeviceIdentifier identifier;
    identifier.Path = Common::FromUtf8(path);
    return identifier;
}

// True when the node answers a standard INQUIRY with the wanted device type.
// A reply without its first byte, or with peripheral qualifier 3 (no logical
// unit at this address), names no device. The probe uses a device of its own,
// closed again right after.
bool AnswersInquiry(const DeviceIdentifier& identifier, std::uint32_t typeFilter) {
    std::unique_ptr<Commands::Inquiry> inquiry = GetCommandsFactory().CreateInquiryCommand();
    Result::AutoPtr result;
    {
        std::shared_ptr<Device> device = CreateDevice(identifier);
        result = inquiry->Execute(*device, kProbeTimeoutSeconds);
    }
    if (result->HasSense()) return false;
    const InquiryData data = inquiry->GetInquiryData();
    if (data.DeviceType == kNoDeviceType || data.DeviceTypeQualifier == kQualifierNoLogicalUnit) return false;
    return typeFilter == kAnyDeviceType || typeFilter == data.DeviceType;
}

// Nodes prefix0, prefix1, ... up to the first missing one. A node that cannot
// be opened or asked is passed over.
void ScanNodes(const std::string& prefix, std::vector<DeviceIdentifier>& devices, std::uint32_t typeFilter) {
    devices.clear();
    for (std::uint64_t number = 0;; ++number) {
        const std::string path = prefix + std::to_string(number);
        if (!NodeExists(path)) return;
        try {
            DeviceIdentifier identifier = IdentifierForPath(path);
            if (AnswersInquiry(identifier, typeFilter)) devices.push_back(std::move(identifier));
        } catch (const Common::Error&) {
            // Busy, forbidden or silent nodes are simply not listed.
        }
    }
}

class ComputerImplLinux final : public ComputerBase {
public:
    void EnumerateTapeDrives(std::vector<DeviceIdentifier>& devices) override {
        ScanNodes(kDevicePathPrefix + "st", devices, kAnyDeviceType);
    }

    void EnumerateChangers(std::vector<DeviceIdentifier>& devices) override {
        ScanNodes(kDevicePathPrefix + "sg", devices, kDeviceTypeMediumChanger);
    }

    void EnumerateDisks(std::vector<DeviceIdentifier>& devices) override {
        devices.clear();
        for (char letter = 'a'; letter <= 'z'; ++letter) {
            const std::string path = kDevicePathPrefix + "sd" + letter;
            if (!NodeExists(path)) return;
            devices.push_back(IdentifierForPath(path));
        }
    }

    void EnumerateOtherDevices(std::vector<DeviceIdentifier>& devices) override { devices.clear(); }
};

}  // namespace

std::unique_ptr<Computer> CreateComputer() { return std::make_unique<ComputerImplLinux>(); }

}  // namespace Scsi
