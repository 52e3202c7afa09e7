// DriverStateKeeper: what a tape data test changes of the drive, read before
// the test and given back after it. The options come from the tape driver's
// sysfs attribute, through the device-node seam like every other look at the
// driver, and the compression from the drive's data compression mode page.
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <string_view>

#include "core/common/shown_text.h"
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
// The kernel makes a sysfs attribute's text within one page.
constexpr std::size_t kAttributeBytes = 4096;

// The driver names its class devices after the nodes it makes ("st0",
// "nst0"), so the node's own name finds its attribute.
std::string DriverOptionsAttributePath(const std::string& devicePath) {
    return std::string(kTapeClassDirectory) + devicePath.substr(devicePath.rfind('/') + 1) + "/options";
}

// The attribute is one hexadecimal word ("0x00000107\n"). Anything else is
// shown as a text from outside is, cut and with its control characters
// escaped: it may be anything a driver or a mounted file system puts there.
std::optional<std::uint32_t> ReadDriverOptions(const std::string& attribute, std::string& reason) {
    std::vector<char> text(kAttributeBytes);
    const ssize_t got = Linex::DeviceNode::ReadAttribute(attribute.c_str(), text.data(), text.size());
    if (got < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string_view shown(text.data(), static_cast<std::size_t>(got));
    if (shown.ends_with('\n')) shown.remove_suffix(1);
    std::uint32_t options = 0;
    const char* const end = shown.data() + shown.size();
    if (shown.starts_with("0x") && shown.size() > 2) {
        const auto [stop, error] = std::from_chars(shown.data() + 2, end, options, 16);
        if (error == std::errc() && stop == end) return options;
    }
    reason = "unexpected contents \"" + Common::ToUtf8(Common::ShowText(Common::FromUtf8(std::string(shown)))) + "\"";
    return std::nullopt;
}

// The text of every record from `first` on, on one line.
std::string RecordTexts(const Common::ErrorRecord* first) {
    std::string joined;
    for (const Common::ErrorRecord* record = first; record != nullptr; record = record->next) {
        String text;
        record->type->GetText(text, record);
        if (text.empty()) continue;
        if (!joined.empty()) joined += ": ";
        joined += Common::ToUtf8(text);
    }
    return joined;
}

std::string ErrorTexts(const Common::Error& error) { return RecordTexts(error.chain); }

// Why a MODE SENSE failed: the sense the drive sent, or, when none came (a
// BUSY status, a host adapter that lost the command), what the driver
// reported instead; the head record only names the device.
std::string FailedCommandReason(const Scsi::Result& result) {
    const Scsi::SENSE_DATA data = result.GetSense();
    if (data.ResponseCode() == 0) {
        const Common::Error error = result.GetError();
        return RecordTexts(error.chain != nullptr ? error.chain->next : nullptr);
    }
    char text[80];
    std::snprintf(text, sizeof text, "sense key 0x%02x, additional sense 0x%02x/0x%02x", data.SenseKey(), data.Asc(),
                  data.Ascq());
    return text;
}

// Why the drive object refused a setting: the driver's errno when it gave
// one (the file family's head text names a file operation, not the setting).
std::string RefusalReason(const Common::Error& error) {
    for (const Common::ErrorRecord* record = error.chain; record != nullptr; record = record->next) {
        if (record->kind == Common::kPosixErrorKind) return RecordTexts(record);
    }
    return ErrorTexts(error);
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
            reason = FailedCommandReason(*result);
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

DriverStateKeeper::DriverStateKeeper(const Scsi::DeviceIdentifier& identifier)
    : identifier_(identifier),
      giveBackDrive_(OpenTapeDrive(identifier)),
      exceptionsAtStart_(std::uncaught_exceptions()) {
    const std::string path = Common::ToUtf8(identifier.Path);
    outOfMemoryLine_ = "The driver settings of " + path +
                       " cannot all be given back (not enough memory); the drive may keep the test's options, its "
                       "compression off or the test's block size.";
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

DriverStateKeeper::~DriverStateKeeper() noexcept(false) {
    // Nothing of the giving back itself allocates; should that change, memory
    // running out there is told as it is for a line that could not be made.
    bool complete = false;
    try {
        complete = GiveBack();
    } catch (const std::bad_alloc&) {
    } catch (...) {
        return;
    }
    if (complete) return;
    try {
        LogInfo(*CurrentTest) << outOfMemoryLine_ << std::endl;
    } catch (const std::bad_alloc&) {
        // The console has no room either: the test's out-of-memory error is
        // all the log can show.
    }
    if (std::uncaught_exceptions() == exceptionsAtStart_) throw std::bad_alloc();
}

bool DriverStateKeeper::GiveBack() {
    if (!opened_) return true;
    backupmedia::TapeDrive& drive = *giveBackDrive_;
    // Opening sets options and compression once more, so they follow the open.
    drive.Open();
    const Common::Error openError = drive.TakeLastError();
    // What the drive refused stays as the test set it: the next backup would
    // meet it, so the log says which setting and why. Each setting is tried
    // before its line is made, and a line that cannot be made never keeps the
    // next setting from going back.
    bool complete = true;
    const auto giveBack = [&](const char* setting, const char* kept, auto&& set) {
        Common::Error error = openError;
        if (error.IsEmpty()) {
            set();
            error = drive.TakeLastError();
        }
        if (error.IsEmpty()) return;
        try {
            // Each line names the drive: a run gives several drives back. Made
            // whole before it is written, so that memory running out while it
            // is made leaves no half line.
            const std::string line = setting + Common::ToUtf8(identifier_.Path) + " cannot be given back (" +
                                     RefusalReason(error) + "); the drive keeps " + kept + ".";
            LogInfo(*CurrentTest) << line << std::endl;
        } catch (const std::bad_alloc&) {
            complete = false;
        } catch (...) {
            // Whatever else keeps a line from the log, the settings still go back.
        }
    };
    if (options_) {
        giveBack("The tape driver's options for ", "the test's options", [&] {
            backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetDriverOptions, *options_};
            drive.IOCTL(&request);
        });
    }
    if (compression_) {
        giveBack("The data compression of ", "it off", [&] {
            backupmedia::TapeIoctlRequest request{backupmedia::TapeIoctl::kSetCompression, *compression_ ? 1u : 0u};
            drive.IOCTL(&request);
        });
    }
    if (blockSize_) {
        giveBack("The tape driver's block size for ", "the test's block size",
                 [&] { drive.SetBlockSize(*blockSize_); });
    }
    drive.Close();
    return complete;
}

}  // namespace Hcl
