#pragma once
// Injected faults, as data. A rule picks commands of one device by their CDB
// bytes (an operation code, or a pattern over the first bytes with wildcards),
// lets `skip` of them pass, then acts on `times` of them (0: all). Every rule
// counts every command it matches; when several would answer the same command
// the first one added wins, while modifiers (short transfer, delay, replaced
// reply, a signal, errors after the command took effect) combine with whatever
// answers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "emulated_sense.h"

namespace Emulator {

struct FaultAction {
    enum class Kind {
        Sense,            // CHECK CONDITION with these sense bytes
        Status,           // this SCSI status, no sense
        HostStatus,       // the host adapter reports this DID_* code (`afterEffect`: the command did run)
        DriverStatus,     // the driver reports this DRIVER_* code (`afterEffect` as above)
        TransportErrno,   // the SG_IO call itself fails with this errno
        ShortTransfer,    // the handler runs, but at most `value` reply bytes arrive
        Delay,            // the command takes `value` ms longer
        ReplaceReply,     // the handler runs, the reply is `bytes` instead
        Vanish,           // the device and its nodes disappear
        UnitAttention,    // reports `sense` as a unit attention (exempt commands pass)
        BecomingReady,    // the device is NOT READY, becoming ready, for `value` ms
        Block,            // never completes: waits in real time until a signal the caller does not block ends it
        Signal,           // the process receives signal `value` while the command runs; the driver reacts as Linux's does
    };
    Kind kind = Kind::Sense;
    std::vector<std::uint8_t> senseBytes;  // Sense; ReplaceReply's bytes
    SenseCode sense;                       // UnitAttention
    std::uint32_t value = 0;
    bool afterEffect = false;
};

// A byte pattern over the start of the CDB: byte i must equal value[i] in the
// bits mask[i] has set.
struct CdbPattern {
    std::vector<std::uint8_t> value;
    std::vector<std::uint8_t> mask;
    bool Matches(std::span<const std::uint8_t> cdb) const;
};

struct FaultRule {
    std::optional<std::uint8_t> opcode;
    std::optional<CdbPattern> pattern;
    std::uint32_t skip = 0;
    std::uint32_t times = 1;
    FaultAction action;

    // Whether the rule selects this command at all (before counting).
    bool Selects(std::span<const std::uint8_t> cdb) const;
    // Counts the command and says whether the rule acts on it.
    bool Take(std::span<const std::uint8_t> cdb);

private:
    std::uint32_t seen_ = 0;
    std::uint32_t applied_ = 0;
};

// Faults of the tape medium, acted on by the drive model.
struct TapeFault {
    enum class Kind {
        MediumError,   // reading or writing this block fails MEDIUM ERROR
        EarlyWarning,  // writing at or past this block reports early warning
        ChangedData,   // this block reads back with different bytes
    };
    Kind kind = Kind::MediumError;
    std::uint64_t block = 0;
    std::uint32_t times = 0;  // 0: every time
    // ChangedData: the byte of the block that reads back inverted; a negative
    // offset counts from the block's end (-1: its last byte).
    std::int64_t byte = 0;
};

}  // namespace Emulator
