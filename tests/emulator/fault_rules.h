#pragma once
// Injected faults, as data. A rule picks commands of one device (optionally
// one operation code), lets `skip` of them pass, then answers `times` of them
// (0: all) with its action instead of the device's handler, or, for a short
// transfer, after the handler. Every rule counts every command it matches;
// when several answer the same command, the first one added wins.
#include <cstdint>
#include <optional>
#include <vector>

namespace Emulator {

struct FaultAction {
    enum class Kind {
        Sense,           // CHECK CONDITION with these sense bytes
        Status,          // this SCSI status, no sense
        HostStatus,      // the host adapter reports this DID_* code, nothing reaches the device
        DriverStatus,    // the driver reports this DRIVER_* code
        TransportErrno,  // the SG_IO call itself fails with this errno
        ShortTransfer,   // the handler runs, but at most `value` reply bytes arrive
    };
    Kind kind = Kind::Sense;
    std::vector<std::uint8_t> senseBytes;
    std::uint32_t value = 0;
};

struct FaultRule {
    std::optional<std::uint8_t> opcode;
    std::uint32_t skip = 0;
    std::uint32_t times = 1;
    FaultAction action;

    // Counts the command and says whether the rule answers it.
    bool Take(std::uint8_t commandOpcode);

private:
    std::uint32_t seen_ = 0;
    std::uint32_t applied_ = 0;
};

}  // namespace Emulator
