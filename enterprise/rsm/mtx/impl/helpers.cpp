/*
 * Shared helpers for the changer model. They raise a command result's sense as an exception, read
 * a device's identity either by direct INQUIRY commands or through configured operations, pick a
 * cartridge format from a drive's density list, and read one element's status by address. Each
 * helper that sends a command calls RaiseOnSense right after it, so a failure surfaces as the
 * result's own error before any of its data is used. Errors raised here directly carry a site
 * built from kHelpersUnit and that function's line constant.
 */
#include "enterprise/rsm/mtx/impl/helpers.h"

#include <cstdint>
#include <limits>

#include "core/common/message_catalog.h"
#include "core/common/message_ids.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/configuration/include/configurable_operations.h"
#include "enterprise/rsm/mtx/impl/unit_site.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"
#include "enterprise/rsm/scsi/include/inquiry.h"

namespace Mtx {
namespace {

constexpr UnitWords kHelpersUnit{0x9910CC7C, 0x9A105AF4};
constexpr std::uint32_t kGetCartridgeInfoLine = 77;
constexpr std::uint32_t kGetElementStatusLine = 184;

// Identity is read before any configuration is known, so its timeout is fixed.
constexpr std::uint32_t kIdentityTimeoutSeconds = 300;

// Assigning organization of the LTO densities.
constexpr const char* kLtoOrganization = "LTO-CVE";

struct LtoGeneration {
    std::uint8_t densityCode;
    const char* format;
    // From LTO4 on the capacity is given in 2^20-byte units.
    bool binaryUnits;
};

// Looked up by exact density code against the chosen density's PrimaryDensityCode. A code that is
// not listed leaves Format empty and Capacity unconverted.
constexpr LtoGeneration kLtoGenerations[] = {
    {0x40, "LTO1", false}, {0x42, "LTO2", false}, {0x44, "LTO3", false},
    {0x46, "LTO4", true},  {0x58, "LTO5", true},  {0x5A, "LTO6", true},
    {0x5C, "LTO7", true},  {0x5D, "LTO8 M8", true}, {0x5E, "LTO8", true},
};

// 10^6-byte units to 2^20-byte units, the fraction dropped.
std::uint32_t MegabytesToMebibytes(std::uint32_t megabytes) {
    // The product is taken in 64 bits so it cannot overflow, and since 10^6 < 2^20 the result
    // always fits back into 32 bits. Example: 1500000 gives 1.5e12 >> 20 = 1430511.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(megabytes) * 1000000u) >> 20);
}

}  // namespace

void RaiseOnSense(const Scsi::Result& result) {
    if (result.HasSense()) throw result.GetError();
}

DeviceInfo ReadDeviceInfo(Scsi::Device& device) {
    Scsi::CommandsFactory& factory = Scsi::GetCommandsFactory();

    // Each command lives in its own block, so it is released before the next one is created. The
    // inquiry is always sent first.
    Scsi::InquiryData inquiry;
    {
        const auto command = factory.CreateInquiryCommand();
        const Scsi::Result::AutoPtr result = command->Execute(device, kIdentityTimeoutSeconds);
        RaiseOnSense(*result);
        inquiry = command->GetInquiryData();
    }
    std::string serial;
    {
        const auto command = factory.CreateInquiryUnitSerialNumberCommand();
        const Scsi::Result::AutoPtr result = command->Execute(device, kIdentityTimeoutSeconds);
        RaiseOnSense(*result);
        serial = command->GetSerialNumber().DeviceSerialNumber;
    }
    return DeviceInfo{Common::Trim(inquiry.VendorId), Common::Trim(inquiry.ProductId),
                      Common::Trim(inquiry.ProductRevisionLevel), Common::Trim(serial)};
}

DeviceInfo ReadConfiguredDeviceInfo(ConfigurableOperations& operations, Scsi::Device& device, bool serialRequired) {
    Scsi::InquiryData inquiry;
    // A failed inquiry throws before the serial number is asked for.
    RaiseOnSense(*operations.GetDeviceInquiryData(device, inquiry));
    DeviceInfo info{Common::Trim(inquiry.VendorId), Common::Trim(inquiry.ProductId),
                    Common::Trim(inquiry.ProductRevisionLevel), ""};
    // The operation stores the trimmed serial number only when its command succeeded.
    const Scsi::Result::AutoPtr result = operations.GetDeviceSerialNumber(device, info.Serial);
    // When the serial is optional, a failed result is dropped and the inquiry fields are still
    // returned.
    if (serialRequired) RaiseOnSense(*result);
    return info;
}

CartridgeInfo GetCartridgeInfo(const std::vector<Scsi::DensityInfo>& densities) {
    if (densities.empty())
        throw Common::Error(UnitSite(kHelpersUnit, __FILE__, "GetCartridgeInfo", kGetCartridgeInfoLine),
                            kErrorNoMediaFormats, Msg::MtxNoMediaFormats);

    // The strict > keeps the earliest of equal capacities: capacities {100, 200, 200} pick the
    // second entry.
    const Scsi::DensityInfo* best = &densities.front();
    for (const Scsi::DensityInfo& density : densities)
        if (density.Capacity > best->Capacity) best = &density;

    // This is a substring match, so any organization text containing the LTO name counts as LTO.
    if (best->AssigningOrganization.find(kLtoOrganization) == std::string::npos)
        return CartridgeInfo{best->AssigningOrganization, best->Description, best->Capacity};

    CartridgeInfo info{"LTO", "", best->Capacity};
    for (const LtoGeneration& generation : kLtoGenerations) {
        if (generation.densityCode != best->PrimaryDensityCode) continue;
        info.Format = generation.format;
        if (generation.binaryUnits) info.Capacity = MegabytesToMebibytes(best->Capacity);
        break;
    }
    return info;
}

Scsi::ElementStatus GetElementStatus(GetElementStatusOperation& operation, Scsi::Device& device,
                                     std::uint32_t address, bool dvcId) {
    // An address the 16-bit element address field cannot hold names no element;
    // narrowing it would ask for a different one.
    if (address <= std::numeric_limits<std::uint16_t>::max()) {
        std::vector<Scsi::ElementStatus> elements;
        // Only one element is requested, but the reply may hold others, so the loop below returns
        // the one whose address matches.
        const Scsi::Result::AutoPtr result = operation.GetElementStatus(
            device, static_cast<std::uint16_t>(address), 1, dvcId, true, elements);
        RaiseOnSense(*result);
        for (const Scsi::ElementStatus& element : elements)
            if (element.ElementAddress == address) return element;
    }
    // Reached both for an address over 65535 and for a reply that lacks the element.
    throw Common::Error(UnitSite(kHelpersUnit, __FILE__, "GetElementStatus", kGetElementStatusLine),
                        kErrorSlotNotFound, Msg::MtxSlotNotFound);
}

}  // namespace Mtx
