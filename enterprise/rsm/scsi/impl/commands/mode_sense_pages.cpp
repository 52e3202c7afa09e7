// The changer's mode pages: conversion into records and the page texts of the
// MODE SENSE data dump.
#include "core/common/message_catalog.h"
#include "enterprise/rsm/scsi/impl/commands/cdb_fields.h"
#include "enterprise/rsm/scsi/impl/commands/dump_lines.h"
#include "enterprise/rsm/scsi/impl/commands/mode_sense_unit.h"
#include "enterprise/rsm/scsi/include/mode_sense.h"

namespace Scsi {
namespace {

// Page code of the element address assignment page, compared with the low six bits of byte 0.
constexpr std::uint8_t kPageCodeElementAssignment = 0x1D;
// Page code shared by the capabilities page and its extended subpage; the two are told apart by
// the subpage-format bit and, for the subpage, by byte 1.
constexpr std::uint8_t kPageCodeCapabilities = 0x1F;
// Subpage code expected in byte 1 when the capabilities page comes in subpage format.
constexpr std::uint8_t kSubpageCapabilitiesEx = 0x41;
// The page-format length byte that both the assignment page and the capabilities page must carry:
// 0x12 bytes after the two header bytes, 20 bytes in all.
constexpr std::uint8_t kEightBitPageLength = 0x12;
// The subpage's 16-bit length in bytes 2-3; with the four header bytes it covers bytes 0-18, so
// the extended dump ends with the ten reserved bytes starting at 9.
constexpr std::uint16_t kCapabilitiesExPageLength = 0x0F;

// Every validation failure in the converters throws the same invalid-reply error under the MODE
// SENSE unit; only the function name and the location code passed here differ.
[[noreturn]] void Fail(const char* function, std::uint32_t line) {
    throw Common::Error(UnitSite(kModeSenseUnit, function, line), kErrorInvalidModeSenseReply,
                        Msg::ScsiInvalidModeSenseReply);
}

// Bit 6 of byte 0 is the subpage-format flag: in subpage format byte 1 holds the subpage code and
// bytes 2-3 the length, while in page format byte 1 is the length.
bool IsSubpageFormat(std::span<const std::uint8_t> page) { return (page[0] & 0x40) != 0; }
// Callers must pass at least one byte; the six low bits are the page code, and bit 7 is the
// savable flag that PageHeaderLines prints.
std::uint8_t PageCode(std::span<const std::uint8_t> page) { return page[0] & 0x3F; }

// The row order of the capability bytes and of the bits inside them.
constexpr const char* kElementNames[] = {"Transport", "Storage", "Import", "Drive"};

using Flag = std::uint8_t DeviceCapabilities::*;
using Code = MediumAccessCapability DeviceCapabilities::*;
// Row i is the source element in kElementNames order and column j the destination; the converter
// reads bit j of byte 4+i into entry [i][j], so bit 1 of byte 5 fills StorageToStorage.
constexpr Flag kMoveFlags[4][4] = {
    {&DeviceCapabilities::TransportToTransport, &DeviceCapabilities::TransportToStorage,
     &DeviceCapabilities::TransportToImport, &DeviceCapabilities::TransportToDrive},
    {&DeviceCapabilities::StorageToTransport, &DeviceCapabilities::StorageToStorage,
     &DeviceCapabilities::StorageToImport, &DeviceCapabilities::StorageToDrive},
    {&DeviceCapabilities::ImportToTransport, &DeviceCapabilities::ImportToStorage,
     &DeviceCapabilities::ImportToImport, &DeviceCapabilities::ImportToDrive},
    {&DeviceCapabilities::DriveToTransport, &DeviceCapabilities::DriveToStorage, &DeviceCapabilities::DriveToImport,
     &DeviceCapabilities::DriveToDrive}};
// Same layout as kMoveFlags, read from bytes 12-15 instead of 4-7.
constexpr Flag kExchangeFlags[4][4] = {
    {&DeviceCapabilities::TransportAndTransport, &DeviceCapabilities::TransportAndStorage,
     &DeviceCapabilities::TransportAndImport, &DeviceCapabilities::TransportAndDrive},
    {&DeviceCapabilities::StorageAndTransport, &DeviceCapabilities::StorageAndStorage,
     &DeviceCapabilities::StorageAndImport, &DeviceCapabilities::StorageAndDrive},
    {&DeviceCapabilities::ImportAndTransport, &DeviceCapabilities::ImportAndStorage,
     &DeviceCapabilities::ImportAndImport, &DeviceCapabilities::ImportAndDrive},
    {&DeviceCapabilities::DriveAndTransport, &DeviceCapabilities::DriveAndStorage,
     &DeviceCapabilities::DriveAndImport, &DeviceCapabilities::DriveAndDrive}};
// Indexed like the rows: bits 6-7 of byte 4+i hold the read-access code for element i.
constexpr Code kReadAccess[4] = {&DeviceCapabilities::TransportToRa, &DeviceCapabilities::StorageToRa,
                                 &DeviceCapabilities::ImportToRa, &DeviceCapabilities::DriveToRa};
// Bits 6-7 of byte 12+i, the exchange bytes.
constexpr Code kWriteAccess[4] = {&DeviceCapabilities::TransportToWa, &DeviceCapabilities::StorageToWa,
                                  &DeviceCapabilities::ImportToWa, &DeviceCapabilities::DriveToWa};
// Bit i of byte 2 says whether element i exists; kElementExistNames labels the same bits in the
// same order.
constexpr Flag kElementExist[4] = {
    &DeviceCapabilities::MediumTransportElementExist, &DeviceCapabilities::StorageElementExist,
    &DeviceCapabilities::ImportExportElementExist, &DeviceCapabilities::DriveElementExist};
constexpr const char* kElementExistNames[4] = {"MediumTransportElementExist", "StorageElementExist",
                                               "ImportExportElementExist", "DriveElementExist"};
// Labels of bits 0-2 of byte 3, the bits that ConvertToDeviceCapabilities stores in S2c,
// VolumeTagReaderPresent and AutoCleanEnabled.
constexpr const char* kByte3Names[3] = {"S2c", "Volume Tag Reader present", "Auto Clean Enabled"};

using ExFlag = std::uint8_t DeviceCapabilitiesEx::*;
// One flag of the extended subpage: the byte and bit it comes from, the record member it fills and
// its dump label.
struct ExField {
    std::size_t byte;
    int bit;
    ExFlag flag;
    const char* name;
};
// Sorted by byte and then by bit; the dump relies on the entries of one byte being adjacent to
// know when that byte's last flag has been printed.
constexpr ExField kExFields[] = {
    {4, 0, &DeviceCapabilitiesEx::AbilityToDetectMediumPresenseInImport, "AbilityToDetectMediumPresenseInImport"},
    {4, 1, &DeviceCapabilitiesEx::RequiredManualOpeningClosedImport, "RequiredManualOpeningClosedImport"},
    {4, 2, &DeviceCapabilitiesEx::RequiredManualClosingOpenedImport, "RequiredManualClosingOpenedImport"},
    {4, 3, &DeviceCapabilitiesEx::MoveOpensImport, "MoveOpensImport"},
    {4, 4, &DeviceCapabilitiesEx::MoveClosesImport, "MoveClosesImport"},
    {4, 5, &DeviceCapabilitiesEx::SecuresMoveToImportWhenPreventedMediaRemoval,
     "SecuresMoveToImportWhenPreventedMediaRemoval"},
    {5, 0, &DeviceCapabilitiesEx::UsesMagazinesForStorage, "UsesMagazinesForStorage"},
    {5, 1, &DeviceCapabilitiesEx::UsesMagazinesForImport, "UsesMagazinesForImport"},
    {5, 2, &DeviceCapabilitiesEx::UsesTraysForMedia, "UsesTraysForMedia"},
    {5, 3, &DeviceCapabilitiesEx::NeedReturnMediumToSource, "NeedReturnMediumToSource"},
    {5, 4, &DeviceCapabilitiesEx::RequiredToFreeDrivesBeforeAccessDoor, "RequiredToFreeDrivesBeforeAccessDoor"},
    {6, 0, &DeviceCapabilitiesEx::SecuresDoorWhenPreventedMediaRemoval, "SecuresDoorWhenPreventedMediaRemoval"},
    {6, 1, &DeviceCapabilitiesEx::SecuresImportWhenPreventedMediaRemoval, "SecuresImportWhenPreventedMediaRemoval"},
    {6, 2, &DeviceCapabilitiesEx::TrueExchange, "TrueExchange"},
    {7, 0, &DeviceCapabilitiesEx::PreEjectPositionRequired, "PreEjectPositionRequired"},
    {7, 1, &DeviceCapabilitiesEx::ExtendBeforeMoveToDrive, "ExtendBeforeMoveToDrive"},
    {7, 2, &DeviceCapabilitiesEx::EjectBeforeMoveFromDrive, "EjectBeforeMoveFromDrive"},
    {8, 0, &DeviceCapabilitiesEx::UnassignedCleaningStorage, "UnassignedCleaningStorage"},
};
// The reserved field that ends each flag byte of the subpage: its label and first bit.
struct ExReserved {
    std::size_t byte;
    int firstBit;
    const char* label;
};
// Each firstBit is one past the highest flag bit that kExFields lists for that byte: byte 4 has
// flags in bits 0-5, so Reserved1 is byte 4 shifted right by 6.
constexpr ExReserved kExReserved[] = {{4, 6, "  Reserved1: 0x"},
                                      {5, 5, "  Reserved2: 0x"},
                                      {6, 3, "  Reserved3: 0x"},
                                      {7, 3, "  Reserved4: 0x"},
                                      {8, 1, "  Reserved5: 0x"}};

// The name is taken as a std::string so the capabilities dump can build it by joining two element
// names.
std::string FlagLine(const std::string& name, bool value) { return "  " + name + ": " + Dump::BoolText(value) + "\n"; }
std::string NumberLine(const char* label, std::uint32_t value) { return Dump::Line(label, Dump::LowerHexText(value)); }

// The first three page header lines, shared by every page text.
std::string PageHeaderLines(std::span<const std::uint8_t> page) {
    // All three lines come from byte 0 alone, so they read the same in page format and subpage
    // format.
    return NumberLine("  PageCode: 0x", PageCode(page)) +
           Dump::Line("  IsSubPageFormat: ", Dump::BoolText(IsSubpageFormat(page))) +
           Dump::Line("  PageSavable: ", Dump::BoolText(page[0] & 0x80));
}

}  // namespace

// The code is the top two bits of a capability byte, so 0 and any value outside 1-3 both give
// MAC_NOT_ACCESSIBLE.
const char* GetMediumAccessCapabilityName(MediumAccessCapability code) {
    switch (code) {
        case 1: return "MAC_NO_RESOURCES_REQUIRED";
        case 2: return "MAC_REQUIRED_ACCESS_TO_TRANSPORT_ELEMENT";
        case 3: return "MAC_REQUIRED_ACCESS_TO_TRANSPORT_AND_DRIVE_ELEMENT";
        default: return "MAC_NOT_ACCESSIBLE";
    }
}

ElementAddressAssignments ConvertToElementAssignments(std::span<const std::uint8_t> page) {
    // The size check comes first so that the reads of bytes 0 and 1 below stay inside the page.
    if (page.size() < kElementPageBytes) Fail("ConvertToElementAssngments", 463);
    if (IsSubpageFormat(page)) Fail("ConvertToElementAssngments", 463);
    if (page[1] != kEightBitPageLength) Fail("ConvertToElementAssngments", 469);
    if (PageCode(page) != kPageCodeElementAssignment) Fail("ConvertToElementAssngments", 474);
    ElementAddressAssignments record;
    // Eight 16-bit fields in wire order: the start address and the count for each of the four
    // element types.
    std::uint16_t ElementAddressAssignments::*const fields[] = {
        &ElementAddressAssignments::MediumTransportStart, &ElementAddressAssignments::NumMediumTransport,
        &ElementAddressAssignments::StorageStart,         &ElementAddressAssignments::NumStorage,
        &ElementAddressAssignments::ImportExportStart,    &ElementAddressAssignments::NumImportExport,
        &ElementAddressAssignments::DataTransferStart,    &ElementAddressAssignments::NumDataTransfer};
    // Big-endian pairs at offsets 2, 4, ..., 16, so i = 3 (NumStorage) comes from bytes 8-9.
    for (std::size_t i = 0; i < std::size(fields); ++i) record.*fields[i] = GetBigEndian16(page, 2 + 2 * i);
    return record;
}

DeviceCapabilities ConvertToDeviceCapabilities(std::span<const std::uint8_t> page) {
    // As in the assignment page, the size is checked before any byte is read.
    if (page.size() < kCapabilitiesPageBytes) Fail("ConvertToDeviceCapabilities", 494);
    if (IsSubpageFormat(page)) Fail("ConvertToDeviceCapabilities", 494);
    if (page[1] != kEightBitPageLength) Fail("ConvertToDeviceCapabilities", 500);
    if (PageCode(page) != kPageCodeCapabilities) Fail("ConvertToDeviceCapabilities", 505);
    DeviceCapabilities record;
    // Bits 0-2 of byte 3 hold the three device flags, in kByte3Names order.
    record.S2c = page[3] & 0x01;
    record.VolumeTagReaderPresent = (page[3] >> 1) & 0x01;
    record.AutoCleanEnabled = (page[3] >> 2) & 0x01;
    // Example: page[4] = 0x46 sets TransportToStorage and TransportToImport (bits 1 and 2), and
    // sets TransportToRa to 1, MAC_NO_RESOURCES_REQUIRED.
    for (int i = 0; i < 4; ++i) {
        record.*kElementExist[i] = (page[2] >> i) & 0x01;
        for (int j = 0; j < 4; ++j) {
            record.*kMoveFlags[i][j] = (page[4 + i] >> j) & 0x01;
            record.*kExchangeFlags[i][j] = (page[12 + i] >> j) & 0x01;
        }
        record.*kReadAccess[i] = page[4 + i] >> 6;
        record.*kWriteAccess[i] = page[12 + i] >> 6;
    }
    return record;
}

DeviceCapabilitiesEx ConvertToDeviceCapabilitiesEx(std::span<const std::uint8_t> page) {
    // The subpage keeps its length in bytes 2-3, so its checks differ: the format bit must be set
    // and byte 1 must be the subpage code.
    if (page.size() < kCapabilitiesExPageBytes) Fail("ConvertToDeviceCapabilitiesEx", 576);
    if (!IsSubpageFormat(page)) Fail("ConvertToDeviceCapabilitiesEx", 576);
    if (GetBigEndian16(page, 2) != kCapabilitiesExPageLength) Fail("ConvertToDeviceCapabilitiesEx", 583);
    if (PageCode(page) != kPageCodeCapabilities || page[1] != kSubpageCapabilitiesEx)
        Fail("ConvertToDeviceCapabilitiesEx", 588);
    DeviceCapabilitiesEx record;
    // Each flag is a single bit; the reserved bits around them are not stored.
    for (const ExField& field : kExFields) record.*field.flag = (page[field.byte] >> field.bit) & 0x01;
    return record;
}

// The dumps report problems as ERROR or WARNING lines and go on printing the fields, where the
// converters throw instead.
std::string DumpElementAssignmentsPage(std::span<const std::uint8_t> page) {
    // In page format byte 1 is the length, printed after the shared header lines.
    std::string text = PageHeaderLines(page) + NumberLine("  PageLength: 0x", page[1]);
    if (IsSubpageFormat(page)) text += " ERROR: Received answer in SubPage format. Requires page format. \n";
    if (page[1] != kEightBitPageLength) text += " WARNING: invalid PageLength in response. It must be 0x12\n";
    static constexpr const char* kLabels[] = {
        "  MediumTransportStart: 0x", "  NumMediumTransport: 0x", "  StorageStart: 0x",    "  NumStorage: 0x",
        "  ImportExportStart: 0x",    "  NumImportExport: 0x",    "  DataTransferStart: 0x", "  NumDataTransfer: 0x"};
    // Same offsets as ConvertToElementAssignments; bytes 18-19, which follow, are printed raw as
    // Reserved2.
    for (std::size_t i = 0; i < std::size(kLabels); ++i) text += NumberLine(kLabels[i], GetBigEndian16(page, 2 + 2 * i));
    text += Dump::Line("  Reserved2: ", DumpBytes(page.subspan(18, 2), " "));
    return text;
}

std::string DumpDeviceCapabilitiesPage(std::span<const std::uint8_t> page) {
    std::string text;
    // Here the problem lines come before the header lines, while the assignment dump puts them
    // after its length line.
    if (IsSubpageFormat(page)) text += "  ERROR: Received answer in SubPage format. Requires page format. \n";
    if (PageCode(page) != kPageCodeCapabilities) text += "  WARNING: Invalid PageCode. Expected 0x1F.\n";
    text += PageHeaderLines(page) + NumberLine("  PageLength: 0x", page[1]);
    // Bits 4-7 of byte 2 and bits 3-7 of byte 3 are printed below as shifted values.
    for (int i = 0; i < 4; ++i) text += FlagLine(kElementExistNames[i], (page[2] >> i) & 0x01);
    text += NumberLine("  Reserved1: 0x", page[2] >> 4);
    for (int i = 0; i < 3; ++i) text += FlagLine(kByte3Names[i], (page[3] >> i) & 0x01);
    text += NumberLine("  Reserved2: 0x", page[3] >> 3);
    // One block of rows per direction: moves from bytes 4-7, exchanges from 12-15.
    const auto rows = [&](std::size_t firstByte, const char* join, const char* accessSuffix, int firstReserved) {
        std::string block;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = page[firstByte + i];
            for (int j = 0; j < 4; ++j)
                block += FlagLine(std::string(kElementNames[i]) + join + kElementNames[j], (byte >> j) & 0x01);
            const std::string reserved = "  Reserved" + std::to_string(firstReserved + i) + ": 0x";
            // Bits 4-5 of each row byte are reserved; bits 6-7 hold the access code.
            block += NumberLine(reserved.c_str(), (byte >> 4) & 0x03);
            const std::uint8_t code = byte >> 6;
            // The code is printed both in hex and by name, e.g. 0x2
            // (MAC_REQUIRED_ACCESS_TO_TRANSPORT_ELEMENT).
            block += "  " + std::string(kElementNames[i]) + accessSuffix + ": 0x" + Dump::LowerHexText(code) + " (" +
                     GetMediumAccessCapabilityName(code) + ")\n";
        }
        return block;
    };
    text += rows(4, "To", "ToRa", 3);
    text += Dump::Line("  Reserved7[4]: ", DumpBytes(page.subspan(8, 4), " "));
    // The exchange rows carry the write-access code, hence the ToWa suffix with the And joiner.
    text += rows(12, "And", "ToWa", 8);
    text += Dump::Line("  Reserved12[4]: ", DumpBytes(page.subspan(16, 4), " "));
    return text;
}

std::string DumpDeviceCapabilitiesExPage(std::span<const std::uint8_t> page) {
    std::string text;
    // Read once so that the length warning and the PageLength line use the same value.
    const std::uint16_t pageLength = GetBigEndian16(page, 2);
    if (!IsSubpageFormat(page)) text += "  ERROR: Received answer in page format. Required Sub Page format. \n";
    if (pageLength != kCapabilitiesExPageLength) text += "  WARNING: Invalid PageLength in response. It must be 0xf\n";
    if (PageCode(page) != kPageCodeCapabilities) text += "  WARNING: Invalid PageCode. Expected 0x1F.\n";
    if (page[1] != kSubpageCapabilitiesEx) text += "  WARNING: Invalid SubPageCode. Expected 0x41.\n";
    text += PageHeaderLines(page);
    text += NumberLine("  SubPageCode: 0x", page[1]);
    text += NumberLine("  PageLength: 0x", pageLength);
    // After the last flag of each byte, that byte's reserved bits are printed: after
    // SecuresMoveToImportWhenPreventedMediaRemoval, byte 4 shifted right by 6 is printed as
    // Reserved1.
    for (std::size_t i = 0; i < std::size(kExFields); ++i) {
        const ExField& field = kExFields[i];
        text += FlagLine(field.name, (page[field.byte] >> field.bit) & 0x01);
        // The table's last entry also ends its byte, so Reserved5 for byte 8 is printed too.
        const bool lastOfByte = i + 1 == std::size(kExFields) || kExFields[i + 1].byte != field.byte;
        if (!lastOfByte) continue;
        for (const ExReserved& reserved : kExReserved)
            if (reserved.byte == field.byte) text += NumberLine(reserved.label, page[field.byte] >> reserved.firstBit);
    }
    // Bytes 9-18 complete the 19 bytes that the subpage length announces.
    text += Dump::Line("  Reserved6[10]: ", DumpBytes(page.subspan(9, 10), " "));
    return text;
}

}  // namespace Scsi
