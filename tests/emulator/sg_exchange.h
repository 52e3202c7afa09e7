#pragma once
// One SCSI command sent the way a program sends it: open the generic node, one SG_IO
// call with a data-in (or data-out) buffer and a 252-byte sense buffer, close.
// For tests that look at what the emulated devices answer through the seam.
#include <cstdint>
#include <string>
#include <vector>

namespace Emulator {

struct SgExchange {
    int result = 0;      // the SG_IO call's return value
    int callErrno = 0;   // its errno when it failed
    std::uint8_t status = 0;
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    std::uint32_t info = 0;
    int resid = 0;
    std::uint32_t durationMs = 0;
    std::vector<std::uint8_t> data;   // the bytes transferred (dxfer_len - resid)
    std::vector<std::uint8_t> sense;  // sb_len_wr bytes
};

// `dataIn` bytes offered for data-in; `dataOut` sent instead when not empty.
// A timeout of 0 leaves the header's timeout 0 (the driver's default).
SgExchange SendCdb(const std::string& path, const std::vector<std::uint8_t>& cdb, std::uint32_t dataIn,
                   const std::vector<std::uint8_t>& dataOut = {}, std::uint32_t timeoutMs = 60000,
                   std::uint8_t senseBufferBytes = 252);

// Sense key, ASC and ASCQ of a reply as one number (0x053B0E), 0 for GOOD.
std::uint32_t Condition(const SgExchange& reply);

// MOVE MEDIUM with the default transport.
std::vector<std::uint8_t> MoveMediumCdb(std::uint16_t source, std::uint16_t destination);

}  // namespace Emulator
