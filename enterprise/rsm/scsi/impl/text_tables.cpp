// Names of sense keys, additional sense codes, device, element and medium types
// and of the status codes of the Linux SCSI generic driver.
#include <algorithm>
#include <iterator>

#include "enterprise/rsm/scsi/impl/scsi_tables.h"
#include "enterprise/rsm/scsi/include/text_tables.h"

namespace Scsi {
namespace {

// Indexed directly by sense key, 0 through 14. NameAt bounds the index by this array's length, so
// key 15 gets the fallback.
constexpr const char* kSenseKeyNames[] = {
    "No sense",        "Recovered error", "Not ready",    "Medium error",    "Hardware error",
    "Illegal request", "Unit attention",  "Data protect", "Blank check",     "Unique",
    "Copy aborted",    "Aborted command", "Equal",        "Volume overflow", "Miscompare",
};

// Must stay sorted by code for FindName's binary search; an entry out of order would make lookups
// near it fail and return the fallback. Keyed by ASC alone, so one name covers every qualifier of
// that code.
constexpr Tables::CodeName kAscNames[] = {
    {0x00, "No sense"},
    {0x02, "No seek complete"},
    {0x04, "LUN not ready"},
    {0x08, "LUN communication"},
    {0x0C, "Write error"},
    {0x14, "Track error"},
    {0x15, "Seek error"},
    {0x17, "Rec data no ECC"},
    {0x18, "Rec data ECC"},
    {0x1A, "Parameter list length"},
    {0x20, "Illegal command"},
    {0x21, "Illegal block"},
    {0x24, "Invalid CDB"},
    {0x25, "Invalid LUN"},
    {0x26, "Invalid field parameter list"},
    {0x27, "Write protect"},
    {0x28, "Medium changed"},
    {0x29, "Bus reset"},
    {0x2A, "Parameters changed"},
    {0x2E, "Insufficient time for operation"},
    {0x30, "Invalid media"},
    {0x3A, "No media in device"},
    {0x3B, "Position error"},
    {0x3F, "Operating conditions changed"},
    {0x5A, "Operator request"},
    {0x5D, "Failure prediction threshold exceeded"},
    {0x5E, "Low power condition activated"},
    {0x64, "Illegal mode for this track"},
    {0x6F, "Copy protection failure"},
    {0x73, "Power calibration error"},
    {0xA0, "Music area"},
    {0xA1, "Data area"},
    {0xA7, "Volume overflow"},
};

// Codes 0x0A and 0x0B have no entry, so GetDeviceTypeName gives "unknown" for them as for any code
// past 0x11.
constexpr Tables::CodeName kDeviceTypeNames[] = {
    {0x00, "DT_DIRECT_ACCESS_DEVICE(0x00)"},
    {0x01, "DT_SEQUENTIAL_ACCESS_DEVICE(0x01)"},
    {0x02, "DT_PRINTER_DEVICE(0x02)"},
    {0x03, "DT_PROCESSOR_DEVICE(0x03)"},
    {0x04, "DT_WRITE_ONCE_READ_MULTIPLE_DEVICE(0x04)"},
    {0x05, "DT_READ_ONLY_DIRECT_ACCESS_DEVICE(0x05)"},
    {0x06, "DT_SCANNER_DEVICE(0x06)"},
    {0x07, "DT_OPTICAL_DEVICE(0x07)"},
    {0x08, "DT_MEDIUM_CHANGER(0x08)"},
    {0x09, "DT_COMMUNICATION_DEVICE(0x09)"},
    {0x0C, "DT_ARRAY_CONTROLLER_DEVICE(0x0C)"},
    {0x0D, "DT_SCSI_ENCLOSURE_DEVICE(0x0D)"},
    {0x0E, "DT_REDUCED_BLOCK_DEVICE(0x0E)"},
    {0x0F, "DT_OPTICAL_CARD_READER_WRITER_DEVICE(0x0F)"},
    {0x10, "DT_BRIDGE_CONTROLLER_DEVICE(0x10)"},
    {0x11, "DT_OBJECT_BASED_STORAGE_DEVICE(0x11)"},
};

// Indexed by element type 0..4. A negative or larger value fails NameAt's signed range check and
// gives "unknown".
constexpr const char* kElementTypeNames[] = {"invalid", "medium transport", "storage", "import/export",
                                             "data transfer"};
// Indexed by medium type 0..5, with the same range check as the element types.
constexpr const char* kMediumTypeNames[] = {"unspecified", "data", "cleaning", "diagnostic", "worm", "microcode"};

// SAM status codes.
constexpr Tables::CodeName kScsiStatusNames[] = {
    {0x00, "GOOD"},
    {0x02, "CHECK CONDITION"},
    {0x04, "CONDITION MET"},
    {0x08, "BUSY"},
    {0x10, "INTERMEDIATE"},
    {0x14, "INTERMEDIATE-CONDITION MET"},
    {0x18, "RESERVATION CONFLICT"},
    {0x22, "COMMAND TERMINATED"},
    {0x28, "TASK SET FULL"},
    {0x30, "ACA ACTIVE"},
    {0x40, "TASK ABORTED"},
};

// Host adapter codes of the Linux SCSI mid level.
constexpr Tables::CodeName kHostStatusNames[] = {
    {0x00, "DID_OK"},
    {0x01, "DID_NO_CONNECT"},
    {0x02, "DID_BUS_BUSY"},
    {0x03, "DID_TIME_OUT"},
    {0x04, "DID_BAD_TARGET"},
    {0x05, "DID_ABORT"},
    {0x06, "DID_PARITY"},
    {0x07, "DID_ERROR"},
    {0x08, "DID_RESET"},
    {0x09, "DID_BAD_INTR"},
    {0x0A, "DID_PASSTHROUGH"},
    {0x0B, "DID_SOFT_ERROR"},
    {0x0C, "DID_IMM_RETRY"},
    {0x0D, "DID_REQUEUE"},
    {0x0E, "DID_TRANSPORT_DISRUPTED"},
    {0x0F, "DID_TRANSPORT_FAILFAST"},
    {0x10, "DID_TARGET_FAILURE"},
    {0x11, "DID_NEXUS_FAILURE"},
    {0x12, "DID_ALLOC_FAILURE"},
    {0x13, "DID_MEDIUM_ERROR"},
};

// Driver codes (the low nibble of the driver status).
constexpr Tables::CodeName kDriverStatusNames[] = {
    {0x00, "DRIVER_OK"},      {0x01, "DRIVER_BUSY"},  {0x02, "DRIVER_SOFT"},
    {0x03, "DRIVER_MEDIA"},   {0x04, "DRIVER_ERROR"}, {0x05, "DRIVER_INVALID"},
    {0x06, "DRIVER_TIMEOUT"}, {0x07, "DRIVER_HARD"},  {0x08, "DRIVER_SENSE"},
};

// The index is taken as int64 so that uint8 keys and int32 types, negatives included, compare
// without conversion surprises. N comes from the array itself, so adding a name needs no other
// change.
template <std::size_t N>
const char* NameAt(const char* const (&names)[N], std::int64_t index, const char* fallback) {
    return index >= 0 && index < static_cast<std::int64_t>(N) ? names[index] : fallback;
}

// Turns FindName's null for an absent code into the caller's fallback, for name functions that
// must always give text.
const char* NameOr(std::span<const Tables::CodeName> table, std::uint32_t code, const char* fallback) {
    const char* name = Tables::FindName(table, code);
    return name ? name : fallback;
}

}  // namespace

// Expose the sorted tables to code outside this file, which can search them with FindName.
std::span<const Tables::CodeName> Tables::AscNames() { return kAscNames; }
std::span<const Tables::CodeName> Tables::DeviceTypeNames() { return kDeviceTypeNames; }
std::span<const Tables::CodeName> Tables::ScsiStatusNames() { return kScsiStatusNames; }
std::span<const Tables::CodeName> Tables::HostStatusNames() { return kHostStatusNames; }
std::span<const Tables::CodeName> Tables::DriverStatusNames() { return kDriverStatusNames; }

// lower_bound returns the first entry whose code is not less than `code`; it is a match only when
// the codes are equal. Example: 0x03 in kAscNames lands on 0x04, so the result is null. An empty
// table gives end() at once and so null.
const char* Tables::FindName(std::span<const CodeName> table, std::uint32_t code) {
    const auto found = std::lower_bound(table.begin(), table.end(), code,
                                        [](const CodeName& entry, std::uint32_t value) { return entry.code < value; });
    return found != table.end() && found->code == code ? found->name : nullptr;
}

const char* GetSenseKeyName(std::uint8_t senseKey) { return NameAt(kSenseKeyNames, senseKey, "Unknown"); }
const char* GetAscName(std::uint8_t asc) { return NameOr(kAscNames, asc, "Unknown"); }
const char* GetDeviceTypeName(std::uint8_t deviceType) { return NameOr(kDeviceTypeNames, deviceType, "unknown"); }
const char* GetElementTypeName(std::int32_t elementType) { return NameAt(kElementTypeNames, elementType, "unknown"); }
const char* GetMediumTypeName(std::int32_t mediumType) { return NameAt(kMediumTypeNames, mediumType, "unknown"); }
// Unlike the functions above, the three status lookups return null for an unknown code.
// DescribeTransferStatus then prints the digits without a name.
const char* GetScsiStatusName(std::uint8_t status) { return Tables::FindName(kScsiStatusNames, status); }
const char* GetHostStatusName(std::uint16_t hostStatus) { return Tables::FindName(kHostStatusNames, hostStatus); }
// Bits outside kDriverStatusMask are dropped before the lookup, so a status that also carries
// other bits still finds its driver code.
const char* GetDriverStatusName(std::uint16_t driverStatus) {
    return Tables::FindName(kDriverStatusNames, driverStatus & kDriverStatusMask);
}

}  // namespace Scsi
