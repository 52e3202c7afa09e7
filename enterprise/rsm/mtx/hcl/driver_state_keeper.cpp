// DriverStateKeeper: what a tape data test changes of the drive, read before
// the test and given back after it. The options come from the tape driver's
// sysfs attribute, through the device-node seam like every other look at the
// driver, and the compression from the drive's data compression mode page.
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <span>
#include <string_view>

#include "core/linex/device_node.h"
#include "enterprise/rsm/mtx/hcl/check_log.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"
#include "enterprise/rsm/scsi/include/byte_order.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"

namespace Hcl {
namespace {

constexpr std::string_view kTapeClassDirectory = "/sys/class/scsi_tape/";
constexpr std::uint32_t kModeSenseTimeoutSeconds = 60;
constexpr std::uint32_t kPageDataCompression = 0x0F00;
constexpr std::size_t kDataCompressionPageBytes = 16;
constexpr std::uint8_t kDataCompressionEnabled = 0x80;  // DCE
constexpr std::uint8_t kDataCompressionCapable = 0x40;  // DCC

// The driver names its class devices after the nodes it makes ("st0",
// "nst0"), so the node's own name finds its attribute.
std::string DriverOptionsAttributePath(const std::string& devicePath) {
    return std::string(kTapeClassDirectory) + devicePath.substr(devicePath.rfind('/') + 1) + "/options";
}

// The attribute is one hexadecimal word ("0x00000107\n").
std::optional<std::uint32_t> ReadDriverOptions(const std::string& attribute, std::string& reason) {
    char text[32];
    const ssize_t got = Linex::DeviceNode::ReadAttribute(attribute.c_str(), text, sizeof text);
    if (got < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string_view shown(text, static_cast<std::size_t>(got));
    if (shown.ends_with('\n')) shown.remove_suffix(1);
    std::uint32_t options = 0;
    const char* const end = shown.data() + shown.size();
    if (shown.starts_with("0x") && shown.size() > 2) {
        const auto [stop, error] = std::from_chars(shown.data() + 2, end, options, 16);
        if (error == std::errc() && stop == end) return options;
    }
    reason = "unexpected contents \"" + std::string(shown) + "\"";
    return std::nullopt;
}

// Every record's text of the chain, on one line.
std::string ErrorTexts(const Common::Error& error) {
    std::string joined;
    for (const Common::ErrorRecord* record = error.chain; record != nullptr; record = record->next) {
        String text;
        record->type->GetText(text, record);
        if (text.empty()) continue;
        if (!joined.empty()) joined += ": ";
        joined += Common::ToUtf8(text);
    }
    return joined;
}

// The DCE bit of the data compression page, through a SCSI computer of its own
// as the quick erase goes. False with the reason when the page cannot be
// read; true without a value when the drive cannot compress.
bool ReadCompression(const Scsi::DeviceIdentifier& identifier, std::optional<bool>& compression,
                     std::string& reason) {
    compression.reset();
    try {
        std::shared_ptr<Scsi::Device> device;
        {
            const std::unique_ptr<Scsi::Computer> computer = Scsi::CreateComputer();
            device = computer->OpenDevice(identifier);
        }
        const std::unique_ptr<Scsi::Commands::ModeSense> sense =
            Scsi::GetCommandsFactory().CreateModeSenseCommand(Scsi::kModeSenseReplyBytes);
        sense->SetPageCode(kPageDataCompression);
        sense->SetReturnBlockDescriptors(false);
        sense->SetPageControl(0);
        const Scsi::Result::AutoPtr result = sense->Execute(*device, kModeSenseTimeoutSeconds);
        if (result->HasSense()) {
            const Scsi::SENSE_DATA data = result->GetSense();
            char text[80];
            std::snprintf(text, sizeof text, "sense key 0x%02x, additional sense 0x%02x/0x%02x", data.SenseKey(),
                          data.Asc(), data.Ascq());
            reason = text;
            return false;
        }
        const std::span<const std::uint8_t> page = Scsi::FindModePage(
            Scsi::ReplyBytes(sense->GetDataBuffer()), kDataCompressionPageBytes, COMMON_ERROR_SITE);
        if ((page[0] & 0x3F) != (kPageDataCompression >> 8)) {
            reason = "the drive answered with another mode page";
            return false;
        }
        if (page[2] & kDataCompressionCapable) compression = (page[2] & kDataCompressionEnabled) != 0;
        return true;
    } catch (const Common::Error& error) {
        reason = ErrorTexts(error);
        return false;
    }
}

}  // namespace

DriverStateKeeper::DriverStateKeeper(const Scsi::DeviceIdentifier& identifier) : identifier_(identifier) {
    const std::string path = Common::ToUtf8(identifier.Path);
    const std::string attribute = DriverOptionsAttributePath(path);
    std::string reason;
    options_ = ReadDriverOptions(attribute, reason);
    if (!options_) {
        unread_.push_back("The tape driver's options cannot be read from " + attribute + " (" + reason +
                          "); the test leaves them as it sets them.");
    }
    if (!ReadCompression(identifier, compression_, reason)) {
        unread_.push_back("The data compression of " + path + " cannot be read (" + reason +
                          "); the test leaves it off.");
    }
}

void DriverStateKeeper::DriveOpened(backupmedia::TapeDrive& openDrive) {
    // A drive that did not open changed nothing; the test reports why.
    if (opened_ || openDrive.HasFailed()) return;
    opened_ = true;
    constexpr std::uintptr_t kUntold = ~std::uintptr_t{0};
    backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kGetDriverBlockSize, kUntold};
    openDrive.IOCTL(&request);
    if (request.parameter != kUntold) {
        blockSize_ = static_cast<std::uint32_t>(request.parameter);
    } else {
        unread_.push_back("The tape driver's block size cannot be read; the test leaves it as it sets it.");
    }
    for (const std::string& line : unread_) LogInfo(*CurrentTest) << line << std::endl;
}

DriverStateKeeper::~DriverStateKeeper() {
    if (!opened_) return;
    // Best effort: a drive that refuses now has nothing more to tell the test.
    // Opening sets options and compression once more, so they follow the open;
    // the block size goes last, as a refusal leaves the drive object failed.
    const std::shared_ptr<backupmedia::TapeDrive> drive = OpenTapeDrive(identifier_);
    drive->Open();
    if (options_) {
        backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetDriverOptions, *options_};
        drive->IOCTL(&request);
    }
    if (compression_) {
        backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetCompression, *compression_ ? 1u : 0u};
        drive->IOCTL(&request);
    }
    if (blockSize_) drive->SetBlockSize(*blockSize_);
}

}  // namespace Hcl
