#pragma once
// One emulated SCSI device: a model with state and a 256-slot opcode table.
// Every slot starts as INVALID COMMAND OPERATION CODE; each command set
// registers its handlers, and a model variant may override single slots.
// Fault rules are applied before the handler, so handlers stay fault-free.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "emulated_sense.h"
#include "fault_rules.h"

namespace Emulator {

enum class DeviceKind { TapeDrive, MediumChanger, Disk };

struct DeviceIdentity {
    DeviceKind kind = DeviceKind::TapeDrive;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
};

// What the device is doing; grows with the command set.
struct UnitState {
    bool mediumLoaded = true;
};

class EmulatedDevice;

// A handler's view of one command.
struct CommandContext {
    std::span<const std::uint8_t> cdb;
    EmulatedDevice& device;
    UnitState& state;
    // The full reply the command produces; the dispatcher transfers what fits.
    std::vector<std::uint8_t> reply;
};

// What one command came to, as the SCSI generic driver reports it.
struct CommandOutcome {
    std::uint8_t status = 0;  // SAM status
    std::vector<std::uint8_t> sense;
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    std::uint32_t transferred = 0;  // reply bytes placed in the data-in buffer
    int transportErrno = 0;         // not 0: the SG_IO call fails with it
};

class EmulatedDevice {
public:
    using Handler = std::function<void(CommandContext&)>;

    EmulatedDevice(std::string name, DeviceIdentity identity);

    const std::string& Name() const { return name_; }
    const DeviceIdentity& Identity() const { return identity_; }
    UnitState& State() { return state_; }

    // A command set claims a free slot; claiming a taken one is a programming error.
    void Register(std::uint8_t opcode, Handler handler);
    // A model variant replaces a slot a command set filled.
    void Override(std::uint8_t opcode, Handler handler);
    void AddFault(FaultRule rule);
    void SetSenseFormat(SenseFormat format) { senseFormat_ = format; }

    // Runs one command; the reply lands in `dataIn` (at most its size).
    CommandOutcome Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn);

    // Every CDB received, oldest first.
    const std::vector<std::vector<std::uint8_t>>& ReceivedCdbs() const { return received_; }

private:
    std::string name_;
    DeviceIdentity identity_;
    UnitState state_;
    SenseFormat senseFormat_ = SenseFormat::Fixed;
    std::array<Handler, 256> handlers_;
    std::array<bool, 256> registered_{};
    std::vector<FaultRule> faults_;
    std::vector<std::vector<std::uint8_t>> received_;
};

// Devices of each kind with their command sets registered.
std::shared_ptr<EmulatedDevice> MakeDevice(const std::string& name, const DeviceIdentity& identity);

}  // namespace Emulator
