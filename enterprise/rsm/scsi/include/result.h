#pragma once
// Scsi::Result: how every command ends. Callers test HasSense (true: the
// command failed) and throw GetError; the other predicates classify the sense
// data for retry and polling loops.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/command_buffer.h"
#include "enterprise/rsm/scsi/include/transfer_status.h"

namespace Scsi {

inline constexpr Common::ErrorKind kErrorCannotOpenDevice = 0x1E30001;
inline constexpr Common::ErrorKind kErrorCannotExecute = 0x1E30002;
inline constexpr Common::ErrorKind kErrorOperationFailed = 0x1E30003;
inline constexpr Common::ErrorKind kErrorRequestCanceled = 0x1E30006;
inline constexpr Common::ErrorKind kErrorCommandFailed = 0x1E30008;
inline constexpr Common::ErrorKind kErrorIncompatibleMedium = 0x1E30009;

class Result : private Common::NonCopyable {
public:
    using AutoPtr = std::unique_ptr<Result>;

    virtual ~Result() = default;
    virtual Common::Error GetError() const = 0;
    virtual bool HasSense() const = 0;
    virtual bool IsImportExportElementAccessed() const = 0;
    virtual bool IsInvalidFieldInCdb() const = 0;
    virtual bool IsUnitAttention() const = 0;
    virtual bool IsBecomingReady() const = 0;
    virtual bool IsEraseInProgress() const = 0;
    virtual bool IsRewindInProgress() const = 0;
    // Percentage of the erase in progress, 0 when none is reported.
    virtual float GetProgress() const = 0;
    virtual bool IsOperatingInSequentialMode() const = 0;
    virtual SENSE_DATA GetSense() const = 0;
};

class ResultImpl final : public Result {
public:
    // No sense data, empty error.
    ResultImpl() = default;
    // With sense data (response code not zero) the error is a chain: `text` at
    // `site` (kind 0x1E30008), then the sense-data description as its reason.
    ResultImpl(const Common::ErrorSite& site, const SENSE_DATA& sense, const String& text);
    // A transfer that failed without sense data (timed out, aborted, non-GOOD
    // status): a failed result whose reason says what the driver reported.
    ResultImpl(const Common::ErrorSite& site, const TransferStatus& status, const String& text);

    Common::Error GetError() const override { return error_; }
    bool HasSense() const override;
    bool IsImportExportElementAccessed() const override;
    bool IsInvalidFieldInCdb() const override;
    bool IsUnitAttention() const override;
    bool IsBecomingReady() const override;
    bool IsEraseInProgress() const override;
    bool IsRewindInProgress() const override;
    float GetProgress() const override;
    bool IsOperatingInSequentialMode() const override;
    SENSE_DATA GetSense() const override { return sense_; }

private:
    SENSE_DATA sense_;
    Common::Error error_;
    bool failedTransfer_ = false;
};

// Raw sense bytes (fixed or descriptor format, `length` bytes in use) as a
// fixed-format record. Descriptor format (from four bytes on) keeps its
// response code 0x72/0x73.
SENSE_DATA ConvertToFixedSense(const CommandBuffer& sense);

// Standard Base64 with padding.
std::string EncodeBase64(const std::uint8_t* bytes, std::size_t count);

// Hands the result's error to the tracer ("tape_scsi", level 4).
void TraceError(const Result& result);

}  // namespace Scsi
