// ERASE and the synchronous erase that polls REQUEST SENSE until the drive has
// finished.
#include "enterprise/rsm/scsi/include/erase.h"

#include <cstdio>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/creators.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/unit_site.h"
#include "enterprise/rsm/scsi/include/request_sense.h"
#include "ext/include/logging/log.h"

namespace Scsi {
namespace {

constexpr std::uint8_t kOpErase = 0x19;
constexpr const char* kTraceChannel = "tape_scsi";

// The sources of this family report under the erase unit.
constexpr SourceUnit kEraseUnit{"enterprise/rsm/scsi/impl/commands/erase", 0x5E7A3C19, 0x2B4D9000};

// Bytes of a reply up to the ASCQ: fixed format keeps it in byte 13,
// descriptor format in byte 3.
constexpr std::uint32_t kFixedSenseCodeBytes = 14;
constexpr std::uint32_t kDescriptorSenseCodeBytes = 4;

bool IsAllClear(const SENSE_DATA& sense) {
    return sense.SenseKey() == 0 && sense.Asc() == 0 && sense.Ascq() == 0;
}

// Whether a REQUEST SENSE reply of `received` bytes held sense data with its
// key, ASC and ASCQ; bytes it did not hold read as zero and say nothing.
bool CarriesKeyAndCodes(const SENSE_DATA& sense, std::uint32_t received) {
    switch (sense.ResponseCode()) {
        case 0x70:
        case 0x71: return received >= kFixedSenseCodeBytes;
        case 0x72:
        case 0x73: return received >= kDescriptorSenseCodeBytes;
        default: return false;
    }
}

void Trace(int level, const char* text) {
    if (IsTraceEnabled(kTraceChannel, level)) Logging::Trace(kTraceChannel, level, "%s", text);
}

class EraseCommand final : public InputCommand<Commands::Erase, ERASE, unsigned char> {
public:
    EraseCommand() : InputCommand(0) { SetCdbByte(0, kOpErase); }

    Result::AutoPtr Execute(Device& device, std::uint32_t timeoutSeconds) override {
        if (synchronous_) return SyncErase(device, timeoutSeconds);
        return InputCommand::Execute(device, timeoutSeconds);
    }

    void SetLong(std::uint8_t flag) override { SetBit(1, 0, flag); }
    void SetImmediate(std::uint8_t flag) override { SetBit(1, 1, flag); }
    void SetMethod(std::uint8_t method) override { SetCdbByte(2, Fields::WithBits(CdbByte(2), 0x30, 4, method & 3)); }
    void SetVcm(std::uint8_t flag) override { SetBit(2, 0, flag); }
    void SetSmd(std::uint8_t flag) override { SetBit(2, 1, flag); }
    void SetSynchronous(bool synchronous) override { synchronous_ = synchronous; }
    void SetPollingInterval(std::uint32_t milliseconds) override { pollingIntervalMs_ = milliseconds; }

    std::string DumpCdb() const override {
        using namespace Dump;
        const auto cdb = BytesInUse(Cdb());
        std::string text = "Operation: ERASE\n";
        text += HexLine("OperationCode: ", cdb[0]);
        text += HexLine("Long: ", cdb[1] & 0x01);
        text += HexLine("Immediate: ", (cdb[1] >> 1) & 0x01);
        text += HexLine("Reserved1: ", (cdb[1] >> 2) & 0x07);
        text += HexLine("LogicalUnitNumber: ", cdb[1] >> 5);
        text += HexLine("Vcm: ", cdb[2] & 0x01);
        text += HexLine("Smd: ", (cdb[2] >> 1) & 0x01);
        text += HexLine("Reserved2: ", (cdb[2] >> 2) & 0x03);
        text += HexLine("Method: ", (cdb[2] >> 4) & 0x03);
        text += HexLine("Reserved3: ", cdb[2] >> 6);
        text += BracketLine("Reserved4[2]: [", cdb.subspan(3, 2));
        text += HexLine("Control: ", cdb[5]);
        return text;
    }

    // Sends the ERASE, then polls REQUEST SENSE until the drive no longer
    // reports an erase in progress or the erase's own timeout has passed.
    virtual Result::AutoPtr SyncErase(Device& device, std::uint32_t timeoutSeconds) {
        ThrowIfCanceled(device);
        const std::uint64_t startMs = Linex::DeviceNode::MonotonicMilliseconds();
        Result::AutoPtr result = InputCommand::Execute(device, timeoutSeconds);
        // An ERASE the drive refused fails with its own sense, also with IMMED:
        // polling after it would read the pending sense as a finished erase.
        if (result->HasSense()) return result;
        // The ERASE went with the same timeout, where 0 leaves the bound to
        // the transport; the polling keeps to that bound too.
        const std::uint32_t boundSeconds = timeoutSeconds != 0 ? timeoutSeconds : kTransportDefaultTimeoutSeconds;
        Trace(2, "Pooling erase operation completion.");
        std::unique_ptr<Commands::RequestSense> requestSense = CreateRequestSense();
        float lastTracedProgress = 0.0f;
        for (;;) {
            ThrowIfCanceled(device);
            result = requestSense->Execute(device, kErasePollTimeoutSeconds);
            if (result->HasSense() && !result->IsEraseInProgress()) {
                Trace(2, "Request Sense Failed.");
                // A transfer that failed without sense (busy, timed out, a
                // host or driver error) carries an all-zero record that must
                // not pass for NO SENSE.
                if (result->GetSense().ResponseCode() != 0 && IsAllClear(result->GetSense()))
                    return std::make_unique<ResultImpl>();
                return result;
            }
            const SENSE_DATA sense = requestSense->GetSense();
            // Bytes the reply did not hold read as zero: only a reply that
            // holds the key, ASC and ASCQ tells how the erase went.
            if (!CarriesKeyAndCodes(sense, requestSense->GetDataBuffer().transferred)) ThrowWithoutSense(device);
            result = std::make_unique<ResultImpl>(UnitSite(kEraseUnit, "SyncErase", __LINE__), sense,
                                                  Common::FromUtf8("Erase operation result:"));
            TraceDeviceSense(*result);
            if (!result->HasSense() || !result->IsEraseInProgress()) {
                Trace(2, "Erase operation finished.");
                break;
            }
            const float progress = result->GetProgress();
            if (progress - lastTracedProgress > 1.0f) {
                TraceProgress(progress);
                lastTracedProgress = progress;
            }
            if (pollingIntervalMs_ != 0) Linex::DeviceNode::SleepMilliseconds(pollingIntervalMs_);
            ThrowIfCanceled(device);
            const std::uint64_t elapsedMs = Linex::DeviceNode::MonotonicMilliseconds() - startMs;
            if (elapsedMs >= std::uint64_t{boundSeconds} * 1000) ThrowTimedOut(device, boundSeconds);
        }
        if (IsAllClear(result->GetSense())) return std::make_unique<ResultImpl>();
        return result;
    }

private:
    void SetBit(std::size_t index, int bit, std::uint8_t flag) {
        SetCdbByte(index, Fields::WithBits(CdbByte(index), static_cast<std::uint8_t>(1u << bit), bit, flag & 1));
    }

    static void TraceProgress(float progress) {
        if (!IsTraceEnabled(kTraceChannel, 2)) return;
        char number[32];
        std::snprintf(number, sizeof number, "%g", static_cast<double>(progress));
        const String text = Common::FormatString(GetMessageText(Msg::ScsiEraseProgress), Common::FromUtf8(number));
        Logging::Trace(kTraceChannel, 2, "%s", Common::ToUtf8(text).c_str());
    }

    static void TraceDeviceSense(const Result& result) {
        if (!IsTraceEnabled(kTraceChannel, 1)) return;
        Logging::Trace(kTraceChannel, 1, "Device sense: %s", Common::FormatErrorUtf8(result.GetError()).c_str());
    }

    [[noreturn]] static void ThrowWithoutSense(const Device& device) {
        throw Common::Error(UnitSite(kEraseUnit, "SyncErase", __LINE__), kErrorEraseWithoutSense,
                            Common::FormatString(GetMessageText(Msg::ScsiEraseWithoutSense),
                                                 DeviceIdentifierToString(device.GetIdentifier())));
    }

    [[noreturn]] static void ThrowTimedOut(const Device& device, std::uint32_t timeoutSeconds) {
        throw Common::Error(UnitSite(kEraseUnit, "SyncErase", __LINE__), kErrorEraseTimedOut,
                            Common::FormatString(GetMessageText(Msg::ScsiEraseTimedOut),
                                                 DeviceIdentifierToString(device.GetIdentifier()),
                                                 Common::FromUtf8(std::to_string(timeoutSeconds))));
    }

    bool synchronous_ = false;
    std::uint32_t pollingIntervalMs_ = kDefaultErasePollingIntervalMs;
};

}  // namespace

std::unique_ptr<Commands::Erase> Creators::NewEraseCommand() { return std::make_unique<EraseCommand>(); }

}  // namespace Scsi
