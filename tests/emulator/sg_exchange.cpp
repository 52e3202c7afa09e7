/*
 * Sends one CDB through Linex::DeviceNode the way a program does (open the node with O_RDWR |
 * O_NONBLOCK, one SG_IO call, close) and copies the reply fields of the sg_io_hdr into an
 * SgExchange. Condition folds a reply's sense into one number for comparisons, and MoveMediumCdb
 * builds the CDB most changer tests send.
 */
#include "sg_exchange.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <unistd.h>

#include <cerrno>

#include "core/linex/device_node.h"

namespace Emulator {

// If the open fails, only result (-1) and callErrno are set; every reply field keeps its default.
SgExchange SendCdb(const std::string& path, const std::vector<std::uint8_t>& cdb, std::uint32_t dataIn,
                   const std::vector<std::uint8_t>& dataOut, std::uint32_t timeoutMs, std::uint8_t senseBufferBytes) {
    SgExchange exchange;
    const int descriptor = Linex::DeviceNode::Open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (descriptor < 0) {
        exchange.result = -1;
        exchange.callErrno = errno;
        return exchange;
    }
    // Bytes offered for data-in start as 0xEE rather than zero, so bytes the device left unwritten
    // differ from zero bytes it sent.
    std::vector<std::uint8_t> buffer = dataOut.empty() ? std::vector<std::uint8_t>(dataIn, 0xEE) : dataOut;
    std::vector<std::uint8_t> sense(senseBufferBytes, 0xEE);
    std::vector<std::uint8_t> command = cdb;
    sg_io_hdr header{};
    header.interface_id = 'S';
    header.cmdp = command.data();
    header.cmd_len = static_cast<unsigned char>(command.size());
    // A non-empty dataOut always wins; with neither buffer, the header carries SG_DXFER_NONE, a
    // null dxferp and a dxfer_len of 0.
    header.dxfer_direction = !dataOut.empty() ? SG_DXFER_TO_DEV : dataIn != 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
    header.dxferp = buffer.empty() ? nullptr : buffer.data();
    header.dxfer_len = static_cast<unsigned int>(buffer.size());
    header.sbp = sense.data();
    header.mx_sb_len = senseBufferBytes;
    header.timeout = timeoutMs;
    exchange.result = Linex::DeviceNode::ScsiGenericIo(descriptor, &header);
    // errno is read before close(), which may overwrite it.
    exchange.callErrno = exchange.result < 0 ? errno : 0;
    ::close(descriptor);
    // On failure the header's reply fields are not copied.
    if (exchange.result < 0) return exchange;
    exchange.status = header.status;
    exchange.hostStatus = header.host_status;
    exchange.driverStatus = header.driver_status;
    exchange.info = header.info;
    exchange.resid = header.resid;
    exchange.durationMs = header.duration;
    // Keeps only the bytes transferred: with dataIn 96 and resid 60, 36 bytes remain.
    if (dataOut.empty()) buffer.resize(header.dxfer_len - static_cast<std::uint32_t>(header.resid));
    exchange.data = dataOut.empty() ? buffer : std::vector<std::uint8_t>();
    // Drops the sense buffer's unwritten 0xEE tail.
    sense.resize(header.sb_len_wr);
    exchange.sense = sense;
    return exchange;
}

// A non-GOOD status with fewer than 14 sense bytes (BUSY with no sense, say) gives 0xFFFFFFFF,
// which no sense key, ASC and ASCQ can form.
std::uint32_t Condition(const SgExchange& reply) {
    if (reply.status == 0) return 0;
    if (reply.sense.size() < 14) return 0xFFFFFFFF;
    return static_cast<std::uint32_t>((reply.sense[2] & 0x0F) << 16 | reply.sense[12] << 8 | reply.sense[13]);
}

std::vector<std::uint8_t> MoveMediumCdb(std::uint16_t source, std::uint16_t destination) {
    // Bytes 2-3 stay 0, the default transport CheckTransport accepts; source goes big-endian into
    // bytes 4-5 and destination into 6-7.
    return {0xA5, 0, 0, 0, static_cast<std::uint8_t>(source >> 8), static_cast<std::uint8_t>(source),
            static_cast<std::uint8_t>(destination >> 8), static_cast<std::uint8_t>(destination), 0, 0, 0, 0};
}

}  // namespace Emulator
