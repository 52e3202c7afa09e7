#pragma once
// Codes of the SCSI standards as words: sense keys, additional sense codes,
// device, element and medium types, and the multi-line sense-data text that a
// user reads when a command fails. Every name function answers every code;
// an unknown one gets its table's fallback word.
#include <cstdint>
#include <span>
#include <string>

#include "enterprise/rsm/scsi/include/command_buffer.h"
#include "enterprise/rsm/scsi/include/transfer_status.h"

namespace Scsi {

const char* GetSenseKeyName(std::uint8_t senseKey);
const char* GetAscName(std::uint8_t asc);
const char* GetAscAscqDescription(std::uint8_t asc, std::uint8_t ascq);
const char* GetDeviceTypeName(std::uint8_t deviceType);
const char* GetElementTypeName(std::int32_t elementType);
const char* GetMediumTypeName(std::int32_t mediumType);
// Names of the SAM status, the host adapter's DID_* and the driver's DRIVER_*
// codes; null for a code without a name.
const char* GetScsiStatusName(std::uint8_t status);
const char* GetHostStatusName(std::uint16_t hostStatus);
const char* GetDriverStatusName(std::uint16_t driverStatus);

// Each byte as "0x" and two upper-case digits, then "(c)" for a byte above 31,
// then `separator`, also after the last byte.
std::string DumpBytes(const std::uint8_t* first, const std::uint8_t* end, const std::string& separator);
inline std::string DumpBytes(std::span<const std::uint8_t> bytes, const std::string& separator) {
    return DumpBytes(bytes.data(), bytes.data() + bytes.size(), separator);
}

// "SENSE data description:" and one indented line per field of the record.
std::string DumpSenseData(const SENSE_DATA& sense);

// One line naming what the driver reported, for example
// "SCSI status 0x00 (GOOD), host status 0x0003 (DID_TIME_OUT), driver status 0x0006 (DRIVER_TIMEOUT)".
std::string DescribeTransferStatus(const TransferStatus& status);

// "0x" and two upper-case hexadecimal digits.
std::string HexByteText(std::uint8_t value);
// "0x" and four upper-case hexadecimal digits.
std::string HexWordText(std::uint16_t value);

}  // namespace Scsi
