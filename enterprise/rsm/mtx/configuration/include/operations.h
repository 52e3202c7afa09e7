#pragma once
// The nineteen operations a changer or drive object performs on a device. Each
// takes the device first, sends one SCSI command (or, for the rewind, a polled
// sequence) and hands back the result of the last command it sent; a failed
// command is never thrown. Output arguments are written only when that result
// carries no sense data (the attribute list is filled while the command runs).
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "enterprise/rsm/scsi/include/device.h"
#include "enterprise/rsm/scsi/include/inquiry.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"
#include "enterprise/rsm/scsi/include/read_attributes.h"
#include "enterprise/rsm/scsi/include/read_element_status.h"
#include "enterprise/rsm/scsi/include/report_dencity_support.h"
#include "enterprise/rsm/scsi/include/result.h"

namespace Mtx {

// A rewind still reported in progress when its configured timeout had passed.
inline constexpr Common::ErrorKind kErrorRewindTimedOut = 0x1FB000A;

class EraseMediaOperation {
public:
    // `quick`: a short erase (LONG 0, IMMED 0) instead of the configured full
    // one (LONG from long_mode, IMMED from immediate).
    virtual Scsi::Result::AutoPtr EraseMedia(Scsi::Device& device, bool quick) = 0;
    virtual ~EraseMediaOperation() = default;
};

class ExchangeMediaOperation {
public:
    // The second argument fills the second destination, the third the first.
    virtual Scsi::Result::AutoPtr ExchangeMedia(Scsi::Device& device, std::uint16_t source,
                                                std::uint16_t secondDestination,
                                                std::uint16_t firstDestination) = 0;
    virtual ~ExchangeMediaOperation() = default;
};

class GetAttributesValuesOperation {
public:
    virtual Scsi::Result::AutoPtr GetAttributesValues(Scsi::Device& device,
                                                      Scsi::MamAttributesList& attributes) = 0;
    virtual ~GetAttributesValuesOperation() = default;
};

class GetDeviceCapabilitiesExPageOperation {
public:
    virtual Scsi::Result::AutoPtr GetDeviceCapabilitiesExPage(Scsi::Device& device,
                                                              Scsi::DeviceCapabilitiesEx& capabilities) = 0;
    virtual ~GetDeviceCapabilitiesExPageOperation() = default;
};

class GetDeviceCapabilitiesPageOperation {
public:
    virtual Scsi::Result::AutoPtr GetDeviceCapabilitiesPage(Scsi::Device& device,
                                                            Scsi::DeviceCapabilities& capabilities) = 0;
    virtual ~GetDeviceCapabilitiesPageOperation() = default;
};

class GetDeviceInquiryDataOperation : private Common::NonCopyable {
public:
    virtual ~GetDeviceInquiryDataOperation() = default;
    virtual Scsi::Result::AutoPtr GetDeviceInquiryData(Scsi::Device& device, Scsi::InquiryData& data) = 0;
};

class GetDeviceSerialNumberOperation {
public:
    // The serial number without leading and trailing white space.
    virtual Scsi::Result::AutoPtr GetDeviceSerialNumber(Scsi::Device& device, std::string& serialNumber) = 0;
    virtual ~GetDeviceSerialNumberOperation() = default;
};

class GetDeviceTypeOperation {
public:
    // The peripheral device type, or Scsi::kNoDeviceType (32) when INQUIRY fails.
    virtual std::uint32_t GetDeviceType(Scsi::Device& device) = 0;
    virtual ~GetDeviceTypeOperation() = default;
};

class GetElementAssignmentsPageOperation {
public:
    virtual Scsi::Result::AutoPtr GetElementAssignmentsPage(Scsi::Device& device,
                                                            Scsi::ElementAddressAssignments& assignments) = 0;
    virtual ~GetElementAssignmentsPageOperation() = default;
};

class GetElementStatusOperation {
public:
    // Replaces the content of `elements` with the elements read, in reply order.
    virtual Scsi::Result::AutoPtr GetElementStatus(Scsi::Device& device, std::uint16_t startingAddress,
                                                   std::uint16_t numberOfElements, bool dvcId, bool curData,
                                                   std::vector<Scsi::ElementStatus>& elements) = 0;
    virtual ~GetElementStatusOperation() = default;
};

class GetSupportedDensitiesOperation {
public:
    // `media`: only the densities of the loaded medium.
    virtual Scsi::Result::AutoPtr GetSupportedDensities(Scsi::Device& device, bool media,
                                                        std::vector<Scsi::DensityInfo>& densities) = 0;
    virtual ~GetSupportedDensitiesOperation() = default;
};

class GetWriteProtectionInfoOperation {
public:
    virtual Scsi::Result::AutoPtr GetWriteProtectionInfo(Scsi::Device& device, bool& writeProtected) = 0;
    virtual ~GetWriteProtectionInfoOperation() = default;
};

class InventoryOperation {
public:
    virtual Scsi::Result::AutoPtr Inventory(Scsi::Device& device, bool noBarCode) = 0;
    virtual ~InventoryOperation() = default;
};

class LoadMediaToDriveOperation {
public:
    virtual Scsi::Result::AutoPtr LoadMediaToDrive(Scsi::Device& device) = 0;
    virtual ~LoadMediaToDriveOperation() = default;
};

class MoveMediaOperation {
public:
    virtual Scsi::Result::AutoPtr MoveMedia(Scsi::Device& device, std::uint16_t source,
                                            std::uint16_t destination) = 0;
    virtual ~MoveMediaOperation() = default;
};

class RewindMediaOperation {
public:
    // Returns when the tape is back at its start: polls TEST UNIT READY while
    // the drive reports a rewind (or, after an immediate REWIND, an operation)
    // in progress, at most for the rewind's timeout.
    virtual Scsi::Result::AutoPtr RewindMedia(Scsi::Device& device) = 0;
    virtual ~RewindMediaOperation() = default;
};

class TestUnitReadyOperation {
public:
    virtual Scsi::Result::AutoPtr TestUnitReady(Scsi::Device& device) = 0;
    virtual ~TestUnitReadyOperation() = default;
};

class UnloadMediaFromChangerOperation {
public:
    virtual Scsi::Result::AutoPtr UnloadMediaFromChanger(Scsi::Device& device, std::uint16_t elementAddress) = 0;
    virtual ~UnloadMediaFromChangerOperation() = default;
};

class UnloadMediaFromDriveOperation {
public:
    virtual Scsi::Result::AutoPtr UnloadMediaFromDrive(Scsi::Device& device) = 0;
    virtual ~UnloadMediaFromDriveOperation() = default;
};

}  // namespace Mtx
