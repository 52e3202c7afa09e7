// The Linux SCSI device: a device node opened on first use and kept open for
// the device's life, and one SG_IO transfer per request.
#include <fcntl.h>
#include <linux/major.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/common/error.h"
#include "core/common/message_catalog.h"
#include "core/common/mutex.h"
#include "core/common/text_helpers.h"
#include "core/linex/device_node.h"
#include "ext/include/logging/log.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/held_signals.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Scsi {
namespace {

constexpr SourceUnit kUnit{"enterprise/rsm/scsi/impl/device_impl_lx", 0x7DDFFC38, 0x5F0B00C8};
constexpr Common::ErrorSite kOpenSite = UnitSite(kUnit, "Open", 211);
constexpr Common::ErrorSite kCreateDeviceSite = UnitSite(kUnit, "CreateDevice", 239);
constexpr Common::ErrorSite kProcessSite = UnitSite(kUnit, "Process", 165);

constexpr std::uint8_t kSenseBufferSize = 252;

// Seconds to the driver's milliseconds; a huge timeout saturates rather than
// wrapping into a short one.
std::uint32_t TimeoutMilliseconds(std::uint32_t seconds) {
    const std::uint64_t milliseconds = static_cast<std::uint64_t>(seconds) * 1000u;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<std::uint32_t>::max()));
}

// The header as handed to the driver, one field a line, for the data trace.
std::string HeaderText(const sg_io_hdr_t& header) {
    std::string text = "ioctl input data: \nsg_io_hdr_t\n";
    const auto field = [&](const char* label, std::uint64_t value, int digits) {
        char buffer[19];
        switch (digits) {
            case 2:
                Common::FormatHexByte(buffer, static_cast<std::uint8_t>(value),
                                      Common::kHexCPrefix | Common::kHexTerminate);
                break;
            case 4:
                Common::FormatHexWord(buffer, static_cast<std::uint16_t>(value),
                                      Common::kHexCPrefix | Common::kHexTerminate);
                break;
            case 8:
                Common::FormatHexDword(buffer, static_cast<std::uint32_t>(value),
                                       Common::kHexCPrefix | Common::kHexTerminate);
                break;
            default: Common::FormatHexQword(buffer, value, Common::kHexCPrefix | Common::kHexTerminate); break;
        }
        text += label;
        text += buffer;
        text += '\n';
    };
    const auto pointer = [](const void* address) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(address)));
    };
    field("int interface_id: ", static_cast<std::uint32_t>(header.interface_id), 8);
    field("int dxfer_direction: ", static_cast<std::uint32_t>(header.dxfer_direction), 8);
    field("unsigned char cmd_len: ", header.cmd_len, 2);
    field("unsigned char mx_sb_len: ", header.mx_sb_len, 2);
    field("unsigned short iovec_count: ", header.iovec_count, 4);
    field("unsigned int dxfer_len: ", header.dxfer_len, 8);
    field("void * dxferp: ", pointer(header.dxferp), 16);
    field("unsigned char * cmdp: ", pointer(header.cmdp), 16);
    field("unsigned char * sbp: ", pointer(header.sbp), 16);
    field("unsigned int timeout: ", header.timeout, 8);
    field("unsigned int flags: ", header.flags, 8);
    field("int pack_id: ", static_cast<std::uint32_t>(header.pack_id), 8);
    field("void * usr_ptr: ", pointer(header.usr_ptr), 16);
    field("unsigned char status: ", header.status, 2);
    field("unsigned char masked_status: n", header.masked_status, 2);
    field("unsigned char msg_status: ", header.msg_status, 2);
    field("unsigned char sb_len_wr: ", header.sb_len_wr, 2);
    field("unsigned short host_status: ", header.host_status, 4);
    field("unsigned short driver_status: ", header.driver_status, 4);
    field("int resid: ", static_cast<std::uint32_t>(header.resid), 8);
    field("unsigned int duration: ", header.duration, 8);
    field("unsigned int info: ", header.info, 8);
    return text;
}

// A node of the SCSI generic driver (character major 21). Its SG_IO waits
// for the command interruptibly, and a stop gives the command up and sends it
// again once the process goes on (held_signals.h); the tape driver's waits
// without interruption.
bool IsScsiGenericNode(const String& path) {
    struct stat status {};
    return Linex::DeviceNode::Stat(Common::ToUtf8(path).c_str(), &status) == 0 && S_ISCHR(status.st_mode) &&
           major(status.st_rdev) == SCSI_GENERIC_MAJOR;
}

class LinuxDeviceRequest final : public DeviceRequest {
public:
    LinuxDeviceRequest(int descriptor, bool genericNode, std::uint32_t dataDirection, CommandBuffer& cdb,
                       CommandBuffer& data)
        : descriptor_(descriptor), genericNode_(genericNode), dataDirection_(dataDirection), cdb_(cdb), data_(data) {}

    TransferResult Process(std::uint32_t timeoutSeconds) override {
        CommandBuffer sense;
        sense.bytes.assign(kSenseBufferSize, 0);
        sense.length = kSenseBufferSize;

        sg_io_hdr_t header{};
        header.interface_id = 'S';
        header.dxfer_direction = dataDirection_ == kDataToDevice ? SG_DXFER_TO_DEV : SG_DXFER_FROM_DEV;
        // The driver reads cmd_len bytes from cmdp: never more than the CDB
        // vector holds. A length the 8-bit field cannot carry is refused
        // rather than cut to a different command.
        const std::uint64_t cdbLength = std::min<std::uint64_t>(cdb_.length, cdb_.bytes.size());
        if (cdbLength > std::numeric_limits<unsigned char>::max()) ThrowCannotExecute(EINVAL);
        header.cmd_len = static_cast<unsigned char>(cdbLength);
        header.mx_sb_len = kSenseBufferSize;
        header.iovec_count = 0;
        // Never hand the driver more bytes than the vector really holds.
        header.dxfer_len = static_cast<unsigned int>(std::min<std::uint64_t>(data_.length, data_.bytes.size()));
        header.dxferp = data_.bytes.empty() ? nullptr : data_.bytes.data();
        header.cmdp = cdb_.bytes.data();
        header.sbp = sense.bytes.data();
        header.timeout = TimeoutMilliseconds(timeoutSeconds);

        if (IsTraceEnabled("tape_scsi", 1)) {
            const std::string text = HeaderText(header);
            LogDataWrite("tape_scsi", 1, text.data(), static_cast<std::uint32_t>(text.size()));
        }

        int called = 0;
        int callErrno = 0;
        {
            // A signal the driver's wait took would have it give the command
            // up, and a restarted call send it again (held_signals.h); one
            // that comes is taken as the hold ends, with the result in.
            const SignalsHeldForCommand hold(genericNode_ ? JobControlStops::Hold : JobControlStops::Pass);
            called = Linex::DeviceNode::ScsiGenericIo(descriptor_, &header);
            callErrno = errno;
        }
        if (called == -1) ThrowCannotExecute(callErrno);

        sense.length = std::min<std::uint32_t>(header.sb_len_wr, kSenseBufferSize);
        TransferResult result;
        result.sense = ConvertToFixedSense(sense);
        result.status.scsiStatus = static_cast<std::uint8_t>(header.status & kScsiStatusMask);
        result.status.hostStatus = header.host_status;
        result.status.driverStatus = header.driver_status;
        result.residual = BoundedResidual(header.resid, header.dxfer_len);
        return result;
    }

    void Cancel() override {}

private:
    [[noreturn]] static void ThrowCannotExecute(int error) {
        Common::Error failure(kProcessSite, kErrorCannotExecute, Msg::ScsiCannotExecuteCommand);
        Common::AddPosixError(failure, error);
        throw failure;
    }

    int descriptor_;
    bool genericNode_;  // the descriptor is a node of the SCSI generic driver
    std::uint32_t dataDirection_;
    CommandBuffer& cdb_;
    CommandBuffer& data_;
};

class DeviceImpl final : public Device {
public:
    explicit DeviceImpl(String path) : path_(std::move(path)) {}

    ~DeviceImpl() override {
        if (descriptor_ >= 0) Linex::DeviceNode::Close(descriptor_);
        descriptor_ = -1;
    }

    DeviceIdentifier GetIdentifier() const override {
        DeviceIdentifier identifier;
        identifier.Path = path_;
        return identifier;
    }

    std::unique_ptr<DeviceRequest> Open(std::uint32_t dataDirection, CommandBuffer& cdb, CommandBuffer& data) override {
        // The device cache shares one device among the changer, its drives and
        // the tests, which may send their first commands at the same time.
        MutexLock hold(openLock_);
        if (descriptor_ < 0) {
            generic_ = IsScsiGenericNode(path_);
            descriptor_ = Linex::DeviceNode::Open(Common::ToUtf8(path_).c_str(), O_RDWR | O_NONBLOCK);
            if (descriptor_ < 0) {
                const int error = errno;
                Common::Error failure(kOpenSite, kErrorCannotOpenDevice,
                                      Common::FormatString(GetMessageText(Msg::ScsiCannotOpenDevice), path_));
                Common::AddPosixError(failure, error);
                throw failure;
            }
        }
        return std::make_unique<LinuxDeviceRequest>(descriptor_, generic_, dataDirection, cdb, data);
    }

private:
    String path_;
    Mutex openLock_;  // guards the lazy open of descriptor_
    int descriptor_ = -1;
    bool generic_ = false;  // the node is the SCSI generic driver's
};

}  // namespace

String DeviceIdentifierToString(const DeviceIdentifier& identifier) {
    if (identifier.Mode == 0) return identifier.Path;
    return Common::FormatString(String(u"{0}, path={1}, target={2}, lun={3}"), identifier.Path, identifier.PathId,
                                identifier.TargetId, identifier.Lun);
}

std::shared_ptr<Device> CreateDevice(const DeviceIdentifier& identifier) {
    if (identifier.Mode != 0)
        throw Common::Error(kCreateDeviceSite, kErrorCannotOpenDevice, Msg::ScsiUnsupportedAddressingMode);
    return std::make_shared<DeviceImpl>(identifier.Path);
}

}  // namespace Scsi
