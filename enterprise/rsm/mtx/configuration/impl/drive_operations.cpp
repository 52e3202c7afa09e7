// The configured operations of a tape drive: test unit ready, rewind, load,
// unload, erase, and the reads that describe the loaded cartridge.
#include "enterprise/rsm/mtx/configuration/impl/drive_operations.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/common/message_catalog.h"
#include "core/common/message_ids.h"
#include "core/common/text_helpers.h"
#include "core/linex/device_node.h"
#include "enterprise/rsm/mtx/configuration/include/operation_with_timeout.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "logging/include/tracer.h"

namespace Mtx {
namespace {

// Sent as the requested operation code, so the drive reports on this one command only, and matched
// against each descriptor in the reply.
constexpr std::uint8_t kOpErase = 0x19;
constexpr std::uint32_t kSupportedOperationsBytes = 4096;
// The supported-operations query uses this fixed timeout, not the erase's configured one, and it
// runs before every erase, quick or full.
constexpr std::uint32_t kSupportedOperationsTimeoutSeconds = 300;
// Pause between TEST UNIT READY polls; with a 600 s rewind timeout the loop can poll up to about
// 6000 times.
constexpr std::uint32_t kRewindPollingIntervalMs = 100;
// 255 is the largest value the 8-bit allocation length can hold.
constexpr std::uint8_t kModeSenseBytes = 255;
constexpr std::uint16_t kDensityReplyBytes = 4096;
// Taken from a default-constructed settings record, so a buffer_size of 0 falls back to whatever
// size that type defaults to.
constexpr std::uint32_t kDefaultAttributeReplyBytes = Rsm::GetAttributesValuesSettings{}.buffer_size;
// Identifiers stripped from the attribute list when exclude_barcode or exclude_serial is set.
constexpr std::uint32_t kMamHostBarcode = 0x0806;
constexpr std::uint32_t kMamMediumSerialNumber = 0x0401;

// The last answer of a rewind that was still running when its timeout had
// passed: a failure of its own, with the drive's last sense as the reason.
class RewindTimedOutResult final : public Scsi::Result {
public:
    // Takes ownership of the last poll's result; it must not be null, since every query except
    // GetError and HasSense dereferences it.
    RewindTimedOutResult(Scsi::Result::AutoPtr last, Common::Error error)
        : last_(std::move(last)), error_(std::move(error)) {}

    // The error built by TimedOut, whose reason is the last poll's own error.
    Common::Error GetError() const override { return error_; }
    // Always true, so a caller that tests HasSense treats the timed-out rewind as failed.
    bool HasSense() const override { return true; }
    // Sense details and progress are forwarded unchanged from the last poll, so a caller can still
    // see how far the rewind had got.
    bool IsImportExportElementAccessed() const override { return last_->IsImportExportElementAccessed(); }
    bool IsInvalidFieldInCdb() const override { return last_->IsInvalidFieldInCdb(); }
    bool IsUnitAttention() const override { return last_->IsUnitAttention(); }
    bool IsBecomingReady() const override { return last_->IsBecomingReady(); }
    bool IsEraseInProgress() const override { return last_->IsEraseInProgress(); }
    bool IsRewindInProgress() const override { return last_->IsRewindInProgress(); }
    float GetProgress() const override { return last_->GetProgress(); }
    bool IsOperatingInSequentialMode() const override { return last_->IsOperatingInSequentialMode(); }
    Scsi::SENSE_DATA GetSense() const override { return last_->GetSense(); }

private:
    Scsi::Result::AutoPtr last_;
    Common::Error error_;
};

// The TEST UNIT READY command is built once and reused on every call.
class TestUnitReadyOperationConfigurable final : public TestUnitReadyOperation, private OperationWithTimeout {
public:
    explicit TestUnitReadyOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout), command_(Scsi::GetCommandsFactory().CreateTestUnitReadyCommand()) {}

    Scsi::Result::AutoPtr TestUnitReady(Scsi::Device& device) override {
        return command_->Execute(device, GetTimeout());
    }

private:
    std::unique_ptr<Scsi::Command> command_;
};

// The REWIND command is kept across calls, and its IMMED bit is set again on each call from the
// configured flag.
class RewindMediaOperationConfigurable final : public RewindMediaOperation, private OperationWithTimeout {
public:
    explicit RewindMediaOperationConfigurable(const Rsm::ImmediateSettings& settings)
        : OperationWithTimeout(settings.timeout),
          immediate_(settings.immediate),
          rewind_(Scsi::GetCommandsFactory().CreateRewindCommand()) {}

    // A drive answers an immediate REWIND before the tape has moved, and
    // refuses medium access (NOT READY, operation in progress) until it is
    // back at its start; the rewind is over only when TEST UNIT READY says
    // so. A drive that keeps reporting the rewind in progress is polled only
    // until the rewind's own timeout has passed; it must never hold the caller
    // forever.
    Scsi::Result::AutoPtr RewindMedia(Scsi::Device& device) override {
        // A fresh TEST UNIT READY command for each call, used for every poll of this rewind.
        auto ready = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        // The clock starts before REWIND is sent, so a non-immediate rewind's own run counts
        // against the same limit as the polls.
        const std::uint64_t startMs = Linex::DeviceNode::MonotonicMilliseconds();
        // Widened to 64 bits before multiplying, so a large timeout cannot wrap: 5,000,000 s gives
        // 5,000,000,000 ms, which is beyond 32 bits.
        const std::uint64_t limitMs = std::uint64_t{GetTimeout()} * 1000;
        rewind_->SetImmediate(immediate_);
        Scsi::Result::AutoPtr result = rewind_->Execute(device, GetTimeout());
        // Only a successful immediate REWIND is followed at once by a poll. A refused one leaves
        // its own result for the loop to test, and a non-immediate REWIND's result is tested
        // directly.
        if (immediate_ && !result->HasSense()) result = ready->Execute(device, GetTimeout());
        // With a 60 s timeout the limit is 60000 ms. The first check made after 60000 ms have
        // passed since the start sends the in-progress result to TimedOut instead of returning it.
        while (result->IsRewindInProgress() || IsOperationInProgress(*result)) {
            if (Linex::DeviceNode::MonotonicMilliseconds() - startMs >= limitMs) return TimedOut(device, std::move(result));
            Linex::DeviceNode::SleepMilliseconds(kRewindPollingIntervalMs);
            // The limit is checked only before each sleep, so a poll already sent may end after
            // the limit has passed; the loop then stops at the next check.
            result = ready->Execute(device, GetTimeout());
        }
        // Any result that reports neither a rewind nor an operation in progress ends the loop,
        // whether it means ready or some other error.
        return result;
    }

private:
    // NOT READY, LOGICAL UNIT NOT READY, OPERATION IN PROGRESS.
    static bool IsOperationInProgress(const Scsi::Result& result) {
        // A result without sense, as from a ready drive, never counts as in progress.
        if (!result.HasSense()) return false;
        const Scsi::SENSE_DATA sense = result.GetSense();
        return sense.SenseKey() == 0x02 && sense.Asc() == 0x04 && sense.Ascq() == 0x07;
    }

    // The error names the device and the configured timeout in seconds, and keeps the last poll's
    // error as its reason.
    Scsi::Result::AutoPtr TimedOut(Scsi::Device& device, Scsi::Result::AutoPtr last) const {
        Common::Error error(COMMON_ERROR_SITE, kErrorRewindTimedOut,
                            Common::FormatString(GetMessageText(Msg::MtxRewindTimedOut),
                                                 Scsi::DeviceIdentifierToString(device.GetIdentifier()),
                                                 Common::FromUtf8(std::to_string(GetTimeout()))));
        error.SetReason(last->GetError());
        // The last result moves into the wrapper, which then owns it.
        return std::make_unique<RewindTimedOutResult>(std::move(last), std::move(error));
    }

    bool immediate_;
    std::unique_ptr<Scsi::Command> rewind_;
};

// LOAD and RETEN are always both 1; only the timeout comes from the settings.
class LoadMediaToDriveOperationConfigurable final : public LoadMediaToDriveOperation, private OperationWithTimeout {
public:
    explicit LoadMediaToDriveOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    Scsi::Result::AutoPtr LoadMediaToDrive(Scsi::Device& device) override {
        auto command = Scsi::GetCommandsFactory().CreateStartStopOnSscCommand();
        command->SetLoad(1);
        command->SetReten(1);
        return command->Execute(device, GetTimeout());
    }
};

// Both START STOP bits come from the configuration and are fixed when the operation is built.
class UnloadMediaFromDriveOperationConfigurable final : public UnloadMediaFromDriveOperation,
                                                        private OperationWithTimeout {
public:
    explicit UnloadMediaFromDriveOperationConfigurable(const Rsm::UnloadMediaFromDriveSettings& settings)
        : OperationWithTimeout(settings.timeout), isLoad_(settings.is_load), isReten_(settings.is_reten) {}

    Scsi::Result::AutoPtr UnloadMediaFromDrive(Scsi::Device& device) override {
        auto command = Scsi::GetCommandsFactory().CreateStartStopOnSscCommand();
        command->SetLoad(isLoad_ ? 1 : 0);
        command->SetReten(isReten_ ? 1 : 0);
        return command->Execute(device, GetTimeout());
    }

private:
    bool isLoad_;
    bool isReten_;
};

// Keeps its own copy of the erase settings, which every call reads.
class EraseMediaOperationConfigurable final : public EraseMediaOperation, private OperationWithTimeout {
public:
    explicit EraseMediaOperationConfigurable(const Rsm::EraseMediaSettings& settings)
        : OperationWithTimeout(settings.timeout), settings_(settings) {}

    Scsi::Result::AutoPtr EraseMedia(Scsi::Device& device, bool quick) override {
        // Takes the larger of the two. Configured 3600 s and recommended 14400 gives 14400;
        // recommended 0, meaning not reported, gives 3600.
        const std::uint32_t timeout = std::max(GetTimeout(), RecommendedEraseTimeout(device));
        auto erase = Scsi::GetCommandsFactory().CreateEraseCommand();
        // The configured method is sent for both quick and full erases.
        erase->SetMethod(static_cast<std::uint8_t>(settings_.method));
        // A quick erase ignores long_mode and immediate and always sends a non-immediate short
        // ERASE.
        if (quick) {
            erase->SetLong(0);
            erase->SetImmediate(0);
        } else {
            // long_mode off: a drive that takes a short erase for a full one.
            erase->SetLong(settings_.long_mode ? 1 : 0);
            erase->SetImmediate(settings_.immediate ? 1 : 0);
            // An immediate erase returns at once; the command then polls the
            // drive until the erase has ended.
            erase->SetSynchronous(settings_.immediate);
        }
        // The chosen timeout covers the ERASE command itself.
        return erase->Execute(device, timeout);
    }

private:
    // The drive's recommended ERASE timeout, 0 when it does not tell. A drive
    // that refuses the question still gets erased with the configured timeout.
    static std::uint32_t RecommendedEraseTimeout(Scsi::Device& device) {
        auto query = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(kSupportedOperationsBytes);
        // Asks about the single code kOpErase, with RCTD set so the reply carries timeout
        // descriptors.
        query->SetReportingOptions(Scsi::kReportOneCommand);
        query->SetRequestedOperationCode(kOpErase);
        query->SetRctd(1);
        // The query has its own fixed timeout; a failure is traced and yields 0, which leaves the
        // configured timeout in force.
        const Scsi::Result::AutoPtr result = query->Execute(device, kSupportedOperationsTimeoutSeconds);
        if (result->HasSense()) {
            TraceQueryFailure(*result);
            return 0;
        }
        // The first descriptor with the ERASE code gives the answer; a reply with none gives 0.
        for (const Scsi::SupportedCommand& command : query->GetSupportedCommands())
            if (command.OperationCode == kOpErase) return command.RecommendedTimeout;
        return 0;
    }

    static void TraceQueryFailure(const Scsi::Result& result) {
        constexpr const char* kChannel = "tape_scsi";
        constexpr int kLevel = 1;
        // Checked before the error is formatted, so nothing is built when this channel and level
        // are off.
        if (!IsTraceEnabled(kChannel, kLevel)) return;
        TracerStub* tracer = GetTracer();
        tracer->Write(tracer, kChannel, kLevel, Common::FormatErrorUtf8(result.GetError()).c_str());
    }

    Rsm::EraseMediaSettings settings_;
};

// Sends MODE SENSE with a 255-byte allocation and reads only the write-protect bit of the returned
// header.
class GetWriteProtectionInfoOperationConfigurable final : public GetWriteProtectionInfoOperation,
                                                          private OperationWithTimeout {
public:
    explicit GetWriteProtectionInfoOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    Scsi::Result::AutoPtr GetWriteProtectionInfo(Scsi::Device& device, bool& writeProtected) override {
        auto command = Scsi::GetCommandsFactory().CreateModeSenseCommand(kModeSenseBytes);
        Scsi::Result::AutoPtr result = command->Execute(device, GetTimeout());
        // On failure writeProtected keeps whatever value the caller passed in.
        if (!result->HasSense()) writeProtected = command->GetHeader().WriteProtected;
        return result;
    }
};

class GetSupportedDensitiesOperationConfigurable final : public GetSupportedDensitiesOperation,
                                                         private OperationWithTimeout {
public:
    explicit GetSupportedDensitiesOperationConfigurable(const Rsm::TimeoutSettings& settings)
        : OperationWithTimeout(settings.timeout) {}

    Scsi::Result::AutoPtr GetSupportedDensities(Scsi::Device& device, bool media,
                                                std::vector<Scsi::DensityInfo>& densities) override {
        auto command = Scsi::GetCommandsFactory().CreateReportDencitySupportCommand(kDensityReplyBytes);
        // The media flag is forwarded as given and selects the loaded medium's densities.
        command->SetMedia(media);
        Scsi::Result::AutoPtr result = command->Execute(device, GetTimeout());
        // The whole vector is replaced on success and left as it was on failure.
        if (!result->HasSense()) densities = command->GetDencities();
        return result;
    }
};

class GetAttributesValuesOperationConfigurable final : public GetAttributesValuesOperation,
                                                       private OperationWithTimeout {
public:
    explicit GetAttributesValuesOperationConfigurable(const Rsm::GetAttributesValuesSettings& settings)
        : OperationWithTimeout(settings.timeout), settings_(settings) {}

    Scsi::Result::AutoPtr GetAttributesValues(Scsi::Device& device, Scsi::MamAttributesList& attributes) override {
        // The command reads on from the last attribute received, so a small
        // buffer costs requests, not attributes. A setting written without a
        // value is 0, which would read nothing: it gets the default size. A
        // size beyond what one reply needs is cut to it rather than allocated.
        const std::uint32_t bytes = settings_.buffer_size != 0
                                        ? std::min(settings_.buffer_size, Scsi::kMaxAttributeValuesReplyBytes)
                                        : kDefaultAttributeReplyBytes;
        auto command = Scsi::GetCommandsFactory().CreateReadAttributesValuesCommand(bytes);
        Scsi::Result::AutoPtr result = command->GetAllAttributes(device, GetTimeout(), attributes);
        // A failed read returns at once, so any attributes already gathered stay in the list
        // without exclusions applied.
        if (result->HasSense()) return result;
        if (settings_.exclude_barcode) RemoveAttribute(attributes, kMamHostBarcode);
        if (settings_.exclude_serial) RemoveAttribute(attributes, kMamMediumSerialNumber);
        return result;
    }

private:
    static void RemoveAttribute(Scsi::MamAttributesList& attributes, std::uint32_t identifier) {
        // Removes every entry with this identifier, duplicates included; a list that lacks it is
        // left unchanged.
        std::erase_if(attributes, [identifier](const Scsi::MamAttribute& a) { return a.Identifier == identifier; });
    }

    Rsm::GetAttributesValuesSettings settings_;
};

}  // namespace

// Each factory builds a new operation that reads its settings once, at construction, so later
// changes to the settings record do not reach it.
std::shared_ptr<TestUnitReadyOperation> CreateTestUnitReadyOperation(const Rsm::TimeoutSettings& settings) {
    return std::make_shared<TestUnitReadyOperationConfigurable>(settings);
}

std::shared_ptr<RewindMediaOperation> CreateRewindMediaOperation(const Rsm::ImmediateSettings& settings) {
    return std::make_shared<RewindMediaOperationConfigurable>(settings);
}

std::shared_ptr<LoadMediaToDriveOperation> CreateLoadMediaToDriveOperation(const Rsm::TimeoutSettings& settings) {
    return std::make_shared<LoadMediaToDriveOperationConfigurable>(settings);
}

std::shared_ptr<UnloadMediaFromDriveOperation> CreateUnloadMediaFromDriveOperation(
    const Rsm::UnloadMediaFromDriveSettings& settings) {
    return std::make_shared<UnloadMediaFromDriveOperationConfigurable>(settings);
}

std::shared_ptr<EraseMediaOperation> CreateEraseMediaOperation(const Rsm::EraseMediaSettings& settings) {
    return std::make_shared<EraseMediaOperationConfigurable>(settings);
}

std::shared_ptr<GetWriteProtectionInfoOperation> CreateGetWriteProtectionInfoOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetWriteProtectionInfoOperationConfigurable>(settings);
}

std::shared_ptr<GetSupportedDensitiesOperation> CreateGetSupportedDensitiesOperation(
    const Rsm::TimeoutSettings& settings) {
    return std::make_shared<GetSupportedDensitiesOperationConfigurable>(settings);
}

std::shared_ptr<GetAttributesValuesOperation> CreateGetAttributesValuesOperation(
    const Rsm::GetAttributesValuesSettings& settings) {
    return std::make_shared<GetAttributesValuesOperationConfigurable>(settings);
}

}  // namespace Mtx
