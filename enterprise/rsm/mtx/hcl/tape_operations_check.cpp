// "Basic operations with tape.": the drive driven through the Linux tape driver
// the way backups drive it (rewind, quick erase, block size from the drive's
// limits, fixed blocks, a filemark, spacing over it both ways), with the block
// positions the drive reports checked against what was written.
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/include/file/file_error_kinds.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/computer.h"
#include "enterprise/rsm/scsi/include/byte_order.h"
#include "enterprise/rsm/scsi/include/erase.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"

namespace Hcl {
namespace {

// The descriptor's type word and flag as the tape drive's callers fill them.
constexpr std::uint32_t kTapeDescriptorType = 135;
constexpr std::uint8_t kTapeDescriptorFlag = 1;
constexpr std::uint32_t kFastEraseTimeoutSeconds = 300;
constexpr std::uint32_t kBlocksToWrite = 1024;

// Ends the test when the drive is not at the block the layout written calls
// for; the line names both blocks, an error tag alone would tell the user
// nothing.
void CheckPosition(backupmedia::TapeDrive& drive, std::uint32_t expected, const char* after) {
    const std::uint32_t position = drive.GetPosition();
    if (position == expected) return;
    const std::string text = std::string(after) + " the drive reports block " + std::to_string(position) +
                             " instead of block " + std::to_string(expected) + ".";
    Fail(text.c_str());
}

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
            const Scsi::SENSE_DATA sense = result->GetSense();
            char text[80];
            std::snprintf(text, sizeof text, "sense key 0x%02x, additional sense 0x%02x/0x%02x", sense.SenseKey(),
                          sense.Asc(), sense.Ascq());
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

bool IsEndOfMedium(const Common::Error& error) { return error.Kind() == FileErrors::kDiskFull; }

std::shared_ptr<backupmedia::TapeDrive> OpenTapeDrive(const Scsi::DeviceIdentifier& identifier) {
    backupmedia::TapeDeviceDescriptor descriptor{};
    descriptor.type = kTapeDescriptorType;
    const std::string path = Common::ToUtf8(identifier.Path);
    std::memcpy(descriptor.path, path.data(), std::min<std::size_t>(path.size(), kTapeDevicePathBytes));
    descriptor.flag = kTapeDescriptorFlag;
    return backupmedia::CreateOSTapeDrive(&descriptor, true);
}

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

void FastErase(const Scsi::DeviceIdentifier& identifier) {
    std::shared_ptr<Scsi::Device> device;
    {
        // A computer of its own: the device it opens is closed again when this
        // routine lets it go, not kept open in the run's device cache.
        const std::unique_ptr<Scsi::Computer> computer = Scsi::CreateComputer();
        device = computer->OpenDevice(identifier);
    }
    const std::unique_ptr<Scsi::Commands::Erase> erase = Scsi::GetCommandsFactory().CreateEraseCommand();
    erase->SetLong(0);
    erase->SetImmediate(0);
    erase->SetMethod(0);
    // The result is not looked at: see the header.
    erase->Execute(*device, kFastEraseTimeoutSeconds);
}

void FailWithError(const Common::Error& error) {
    MessageBuilder message;
    message << error;
    throw FatalError(message);
}

void FailIfFailed(file_object& object) {
    if (object.HasFailed()) FailWithError(object.TakeLastError());
}

void DriveTests::TestBasicOperations(const char* deviceDescription,
                                     const Scsi::DeviceIdentifier& identifier) const {
    RunTest(deviceDescription, "Basic operations with tape.", false, [&](TestScope& scope) {
        DriverStateKeeper keeper(identifier);
        const std::shared_ptr<backupmedia::TapeDrive> drive = OpenTapeDrive(identifier);

        LogInfo(scope) << "Rewinding tape." << std::endl;
        drive->Open();
        keeper.DriveOpened(*drive);
        drive->SetPartition(0);
        drive->Rewind();
        FailIfFailed(*drive);
        // Closed while the erase goes to the device: the tape driver lets one
        // user open the drive at a time.
        drive->Close();

        LogInfo(scope) << "Trying to perform fast erase of tape." << std::endl;
        FastErase(identifier);
        drive->Open();

        LogInfo(scope) << "Rewinding tape." << std::endl;
        drive->SetPartition(0);
        drive->Rewind();
        FailIfFailed(*drive);

        LogInfo(scope) << "Detecting block bounds." << std::endl;
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;
        std::uint32_t preferred = 0;
        drive->GetBlockLimits(&minimum, &maximum, &preferred);
        FailIfFailed(*drive);
        drive->SetBlockSize(preferred);
        FailIfFailed(*drive);

        LogInfo(scope) << "Writing some data." << std::endl;
        const std::vector<unsigned char> block(preferred, 0);
        std::uint32_t count = 0;
        bool endOfMedium = false;
        while (count < kBlocksToWrite) {
            const std::uint32_t written = drive->Write(block.data(), preferred);
            if (drive->HasFailed()) {
                const Common::Error error = drive->TakeLastError();
                if (!IsEndOfMedium(error)) FailWithError(error);
                // The tape was rewound and erased: a drive that cannot take a
                // single block has tested nothing, whatever the spacing shows.
                if (count == 0) Fail("End of tape reached before the first block was written.");
                endOfMedium = true;
                break;
            }
            if (written != preferred) {
                MessageBuilder message;
                message << "The drive wrote " << written << " bytes of a " << preferred
                        << "-byte block and reported no error.";
                throw FatalError(message);
            }
            ++count;
        }
        if (!endOfMedium) {
            LogInfo(scope) << "Writing filemark." << std::endl;
            drive->WriteFileMarks(1);
            const Common::Error error = drive->TakeLastError();
            if (!error.IsEmpty() && !IsEndOfMedium(error)) FailWithError(error);
        }

        LogInfo(scope) << "Rewinding tape." << std::endl;
        drive->Rewind();
        FailIfFailed(*drive);

        // Blocks 0 to count - 1 hold the data and block count the filemark.
        LogInfo(scope) << "Moving forward to next filemark." << std::endl;
        drive->ForwardSkipFileMarks(1);
        FailIfFailed(*drive);
        CheckPosition(*drive, count + 1, "After moving forward to the next filemark");

        LogInfo(scope) << "Moving backward to previous filemark." << std::endl;
        drive->BackwardSkipFileMarks(1);
        FailIfFailed(*drive);
        CheckPosition(*drive, count, "After moving backward to the previous filemark");
    });
}

}  // namespace Hcl
