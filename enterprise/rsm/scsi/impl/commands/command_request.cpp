// The attempt loop of one Execute: open, send, classify, retry.
#include <algorithm>

#include "core/common/message_catalog.h"
#include "core/common/mutex.h"
#include "core/common/text_helpers.h"
#include "core/linex/device_node.h"
#include "ext/include/logging/log.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"
#include "enterprise/rsm/scsi/include/command.h"
#include "enterprise/rsm/scsi/include/command_request.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

// The command framework's unit: its sites keep that unit's name and codes.
constexpr SourceUnit kUnit{"enterprise/rsm/scsi/impl/commands/command_impl", 0xFF7AB02B, 0x13DFB14D};
// Every ResultImpl that Process builds carries this site, whether it comes from the transfer
// status or from the sense data; the other two sites mark a transfer that threw and a canceled
// request.
constexpr Common::ErrorSite kResultSite = UnitSite(kUnit, "Process", 97);
constexpr Common::ErrorSite kTransferFailureSite = UnitSite(kUnit, "Process", 85);
constexpr Common::ErrorSite kCanceledSite = UnitSite(kUnit, "ThrowIfCanceled", 129);

// The started and finished traces of Process are written only when this channel is enabled at this
// level.
constexpr const char* kTraceChannel = "tape_scsi";
constexpr int kTraceLevel = 1;

// Base64 of the reply buffer, cut after the quote limit with a marker that
// gives the full size.
std::string RawDataText(const CommandBuffer& data) {
    // The smaller of the declared length and the bytes actually held, so a length larger than the
    // vector never reads past it: a declared 512 with 256 bytes held quotes at most 256.
    const std::uint32_t length = std::min<std::uint64_t>(data.length, data.bytes.size());
    if (length == 0) return std::string();
    // If the limit were 1024 and the reply 5000 bytes, the first 1024 are encoded and the text
    // ends with "...(cut after 1024 of 5000 bytes)"; a reply within the limit gets no marker.
    const std::uint32_t quoted = std::min(length, kRawDataQuoteLimitBytes);
    std::string text = EncodeBase64(data.bytes.data(), quoted);
    if (quoted < length)
        text += "...(cut after " + std::to_string(quoted) + " of " + std::to_string(length) + " bytes)";
    return text;
}

// One request serves one Execute. It keeps references to the device and the command, so both must
// outlive it. Cancel may arrive from another thread while Process runs.
class ScsiCommandRequest final : public CommandRequest {
public:
    ScsiCommandRequest(Device& device, CommandBase& command, std::uint32_t dataDirection)
        : dataDirection_(dataDirection), device_(device), command_(command) {}

    // Each attempt prepares the buffer, opens a device request, publishes it for Cancel, sends it
    // and builds a result. A unit attention is retried at once and becoming ready after a wait;
    // any other result is returned.
    Result::AutoPtr Process(std::uint32_t timeoutSeconds) override {
        Result::AutoPtr result = std::make_unique<ResultImpl>();
        CommandBuffer& data = command_.GetDataBuffer();
        // Taken once, before the first attempt, so every retry asks for the same count that the
        // command first declared.
        const std::uint32_t allocationLength = data.length;
        for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
            ThrowIfCanceled();
            PrepareDataBuffer(data, allocationLength);
            std::shared_ptr<DeviceRequest> request = device_.Open(dataDirection_, command_.GetCdbBuffer(), data);
            {
                MutexLock hold(lock_);
                current_ = request;
            }
            // Cancel sets the flag before reading current_, and this check comes after current_ is
            // set, so a Cancel that lands between the open and the publish is caught by one side
            // or the other.
            ThrowIfCanceled();
            if (IsTraceEnabled(kTraceChannel, kTraceLevel)) {
                Logging::Trace(kTraceChannel, kTraceLevel, "Scsi command started on device '%s':\n%s",
                               Common::ToUtf8(DeviceText()).c_str(), command_.DumpCdb().c_str());
            }

            TransferResult transfer;
            try {
                transfer = request->Process(timeoutSeconds);
            } catch (const Common::Error& failure) {
                // A transfer that throws is not retried. It becomes kErrorCommandFailed with the
                // device, the CDB dump and the raw data, and the original error is kept as its
                // reason.
                Common::Error wrapped(
                    kTransferFailureSite, kErrorCommandFailed,
                    Common::FormatString(GetMessageText(Msg::ScsiCommandFailed), DeviceText(),
                                         Common::FromUtf8(command_.DumpCdb()), Common::FromUtf8(RawDataText(data))));
                wrapped.SetReason(failure);
                throw wrapped;
            }
            // The residual is the count left untransferred and is clamped so it cannot wrap: with
            // an allocation of 96, a residual of 40 gives 56, and a residual of 200 gives 0.
            data.transferred = allocationLength - std::min(transfer.residual, allocationLength);
            ThrowIfCanceled();
            if (IsTraceEnabled(kTraceChannel, kTraceLevel)) {
                Logging::Trace(kTraceChannel, kTraceLevel,
                               "SCSI command finished on device '%s' with result:\nSense: %s\nData:%s\nRawData:%s",
                               Common::ToUtf8(DeviceText()).c_str(), DumpSenseData(transfer.sense).c_str(),
                               command_.DumpData().c_str(), RawDataText(data).c_str());
            }

            const String finished = Common::FormatString(GetMessageText(Msg::ScsiCommandFinished), DeviceText());
            // Sense counts as returned only when its response code is nonzero.
            const bool senseReturned = transfer.sense.ResponseCode() != 0;
            if (IsFailedTransfer(transfer.status, senseReturned))
                result = std::make_unique<ResultImpl>(kResultSite, transfer.status, finished);
            else
                result = std::make_unique<ResultImpl>(kResultSite, transfer.sense, finished);

            // Any result other than unit attention or becoming ready leaves the loop, including
            // success and other failures.
            if (!result->IsUnitAttention() && !result->IsBecomingReady()) return result;
            if (result->IsBecomingReady()) Linex::DeviceNode::SleepMilliseconds(kBecomingReadyWaitMs);
        }
        // The attempts ran out, so the last unit attention or becoming-ready result is handed back
        // as it stands.
        return result;
    }

    // The flag is set first so that Process throws at its next check. Then the device request of
    // the current attempt, if any, is canceled outside the lock.
    void Cancel() override {
        canceled_.store(true);
        std::shared_ptr<DeviceRequest> request;
        {
            MutexLock hold(lock_);
            request = current_;
        }
        if (request) request->Cancel();
    }

private:
    // The buffer is grown to the allocation length once. A reply buffer is
    // cleared before every attempt, so an attempt never decodes bytes left
    // by an earlier reply; data going to the device are left alone. Until a
    // transfer reports its count, no reply byte counts as delivered.
    void PrepareDataBuffer(CommandBuffer& data, std::uint32_t allocationLength) const {
        data.length = allocationLength;
        data.transferred = 0;
        if (data.bytes.size() < allocationLength) data.bytes.resize(allocationLength, 0);
        if (dataDirection_ != kDataToDevice) std::fill_n(data.bytes.begin(), allocationLength, std::uint8_t{0});
    }

    String DeviceText() const { return DeviceIdentifierToString(device_.GetIdentifier()); }

    void ThrowIfCanceled() const {
        if (canceled_.load()) ThrowCanceled(device_);
    }

    std::uint32_t dataDirection_;
    Device& device_;
    CommandBase& command_;
    std::atomic<bool> canceled_{false};
    Mutex lock_;  // guards current_ against a Cancel from another thread
    // The device request of the latest attempt; it is replaced by each attempt and kept after
    // Process returns.
    std::shared_ptr<DeviceRequest> current_;
};

}  // namespace

std::unique_ptr<CommandRequest> CreateCommandRequest(Device& device, CommandBase& command,
                                                     std::uint32_t dataDirection) {
    return std::make_unique<ScsiCommandRequest>(device, command, dataDirection);
}

// Always throws kErrorRequestCanceled with the device's identifier in its text; Process calls it
// from each of its cancel checks.
void ThrowCanceled(const Device& device) {
    throw Common::Error(kCanceledSite, kErrorRequestCanceled,
                        Common::FormatString(GetMessageText(Msg::ScsiRequestCanceled),
                                             DeviceIdentifierToString(device.GetIdentifier())));
}

}  // namespace Scsi
