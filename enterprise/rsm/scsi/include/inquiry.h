#pragma once
// INQUIRY: the standard inquiry data and the unit serial number page.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "enterprise/rsm/scsi/include/command.h"

namespace Scsi {

struct CDB6INQUIRY3 {
    static constexpr std::uint32_t kSize = 6;
};
struct INQUIRYDATA {
    static constexpr std::uint32_t kSize = 96;
};
struct VPD_SERIAL_NUMBER_PAGE {
    static constexpr std::uint32_t kSize = 255;
};

// A device type no reply can hold (the field has five bits).
inline constexpr std::uint32_t kNoDeviceType = 32;
inline constexpr std::uint8_t kDeviceTypeSequentialAccess = 0x01;
inline constexpr std::uint8_t kDeviceTypeMediumChanger = 0x08;

struct InquiryData {
    std::uint32_t DeviceType = kNoDeviceType;
    std::uint8_t DeviceTypeQualifier = 0;
    std::uint8_t DeviceTypeModifier = 0;
    std::uint8_t IsRemovableMedia = 0;
    std::uint8_t AnsiVersion = 0;
    std::uint8_t EcmaVersion = 0;
    std::uint8_t IsoVersion = 0;
    std::uint8_t ResponseDataFormat = 0;
    std::uint8_t HiSupport = 0;
    std::uint8_t NormACA = 0;
    std::uint8_t TerminateTask = 0;
    std::uint8_t AERC = 0;
    std::uint8_t Addr16 = 0;
    std::uint8_t Addr32 = 0;
    std::uint8_t AckReqQ = 0;
    std::uint8_t MediumChanger = 0;
    std::uint8_t MultiPort = 0;
    std::uint8_t EnclosureServices = 0;
    std::uint8_t SoftReset = 0;
    std::uint8_t CommandQueue = 0;
    std::uint8_t TransferDisable = 0;
    std::uint8_t LinkedCommands = 0;
    std::uint8_t Synchronous = 0;
    std::uint8_t Wide16Bit = 0;
    std::uint8_t Wide32Bit = 0;
    std::uint8_t RelativeAddressing = 0;
    std::string VendorId;
    std::string ProductId;
    std::string ProductRevisionLevel;
    // Version descriptors, each the big-endian value of its two reply bytes.
    std::array<std::uint16_t, 8> Standards{};
};

struct UnitSerialNumber {
    std::uint8_t DeviceType = kNoDeviceType;
    std::uint8_t DeviceTypeQualifier = 0;
    std::string DeviceSerialNumber;
};

// Peripheral qualifier 3: the target has no logical unit at this address.
inline constexpr std::uint8_t kQualifierNoLogicalUnit = 3;

// Decoders and dumps over the reply bytes received; bytes the reply does not
// hold read as zero, and no length taken from the reply reaches past it.
// Standard data are also cut after their own additional length. An empty reply
// decodes as a record without device type (kNoDeviceType).
InquiryData DecodeInquiryData(std::span<const std::uint8_t> reply);
UnitSerialNumber DecodeUnitSerialNumber(std::span<const std::uint8_t> reply);
std::string DumpInquiryCdb(std::span<const std::uint8_t> cdb);
std::string DumpInquiryData(std::span<const std::uint8_t> reply);
std::string DumpUnitSerialNumberPage(std::span<const std::uint8_t> reply);

namespace Commands {

class Inquiry : public CommandBase {
public:
    virtual InquiryData GetInquiryData() const = 0;
};

class InquiryUnitSerialNumber : public CommandBase {
public:
    virtual UnitSerialNumber GetSerialNumber() const = 0;
};

}  // namespace Commands
}  // namespace Scsi
