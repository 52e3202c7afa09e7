#pragma once
// One emulated SCSI device: identity, unit state and a 256-slot operation code
// table. Every slot starts as INVALID COMMAND OPERATION CODE; each command set
// registers its handlers with the command's description (CDB length, where its
// allocation length sits, service actions, timeouts), and a model variant may
// override single slots or lack a command. The dispatcher (Execute) does what
// is common to every command: injected faults, unit attentions, operations in
// progress, allocation length and transfer limits, and the time a command takes.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cartridge.h"
#include "emulated_sense.h"
#include "fault_rules.h"
#include "operation_times.h"
#include "recent_log.h"
#include "virtual_clock.h"

namespace Emulator {

enum class DeviceKind { TapeDrive, MediumChanger, Disk };

struct DeviceIdentity {
    DeviceKind kind = DeviceKind::TapeDrive;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    // An NAA designator for VPD page 83h, when the device has one.
    std::optional<std::uint64_t> naa;
};

// The NACA bit of every CDB's control byte: the devices report NormACA 0 and refuse it.
inline constexpr std::uint8_t kControlNaca = 0x04;

// How a command is shaped, for the dispatcher and for REPORT SUPPORTED
// OPERATION CODES.
struct CommandSpec {
    std::uint8_t cdbLength = 6;
    // Where the allocation length sits in the CDB (width 0: the command has
    // none, its handler sizes the reply).
    std::uint8_t allocationOffset = 0;
    std::uint8_t allocationWidth = 0;
    // Service actions (byte 1, bits 0-4) the command takes; empty: none.
    std::vector<std::uint8_t> serviceActions;
    std::uint32_t nominalTimeoutS = 0;
    std::uint32_t recommendedTimeoutS = 0;
    // Answered while an operation is in progress (else NOT READY with progress).
    bool whileBusy = false;
    // CDB usage data (REPORT SUPPORTED OPERATION CODES): the operation code,
    // then per byte the bits the device evaluates. Empty: every bit of every
    // byte. Of the control byte every command evaluates NACA alone.
    std::vector<std::uint8_t> cdbUsage;
};

// A long operation started with IMMED (or by the medium changer): until it
// ends, commands that are not `whileBusy` get NOT READY with `notReady` and the
// progress made; REQUEST SENSE reports the same.
struct OperationInProgress {
    SenseCode notReady{0x02, 0x04, 0x07};
    std::uint64_t startMs = 0;
    std::uint64_t endMs = 0;
    std::function<void()> onDone;
    // What REQUEST SENSE reports meanwhile when it is not `notReady`: tape
    // drives name the operation (NO SENSE, ERASE or REWIND OPERATION IN PROGRESS).
    std::optional<SenseCode> polled;
};

// A mid-range tape drive's native rate, a round binary value so that test
// sizes give whole milliseconds (1 GiB takes 4 s).
inline constexpr std::uint64_t kDefaultDataRate = 256ull << 20;

// The drive model's own state (position, block size, ...), defined by it.
struct SscState;
class Library;
class EmulatedDevice;

// The cartridge a drive holds. `threaded`: loaded into the tape path, so SSC
// commands reach the medium; after an unload it waits in the drive's throat
// for the library (or an operator) to take it.
struct MediumSlot {
    std::shared_ptr<Cartridge> cartridge;
    bool threaded = false;
};

// What the device is doing.
struct UnitState {
    std::deque<SenseCode> unitAttentions;  // oldest first
    std::optional<OperationInProgress> operation;
    std::uint64_t becomingReadyUntilMs = 0;  // NOT READY, becoming ready, before this
    MediumSlot medium;                       // tape drives
    bool preventRemoval = false;             // PREVENT ALLOW MEDIUM REMOVAL
    std::shared_ptr<SscState> ssc;           // tape drives: the drive model's state

    bool MediumPresent() const { return medium.cartridge != nullptr; }
};

enum class PageControl { Current = 0, Changeable = 1, Default = 2, Saved = 3 };

// One mode page a device reports; `bytes` gives the whole page, its header included.
struct ModePage {
    std::uint8_t page = 0;
    std::uint8_t subpage = 0;
    std::function<std::vector<std::uint8_t>(const EmulatedDevice&, PageControl)> bytes;
};

// The parts of the mode parameter header that depend on the device's state.
struct ModeHeader {
    std::uint8_t mediumType = 0;
    std::uint8_t deviceSpecific = 0;
    // The block descriptor (density code, number of blocks, block length);
    // absent: the device has none (medium changers).
    struct BlockDescriptor {
        std::uint8_t densityCode = 0;
        std::uint32_t blockCount = 0;
        std::uint32_t blockLength = 0;
    };
    std::optional<BlockDescriptor> block;
};

// A handler's view of one command.
struct CommandContext {
    std::span<const std::uint8_t> cdb;
    EmulatedDevice& device;
    UnitState& state;
    // Data the program sent (WRITE, MODE SELECT): the SG_IO data-out buffer.
    std::span<const std::uint8_t> dataOut;
    // The program's data-in buffer. A handler either fills `reply` (the
    // dispatcher copies what the allocation length and buffer allow) or, on
    // the data path, writes straight into `dataIn` and sets `directBytes`.
    std::span<std::uint8_t> dataIn;
    std::vector<std::uint8_t> reply;
    std::optional<std::uint32_t> directBytes;
    // Virtual time the command takes before it completes.
    std::uint64_t durationMs = 0;

    std::uint64_t NowMs() const;
    // The allocation length of the CDB, as the command's description places it.
    std::uint32_t AllocationLength() const;
    // Throws the NOT READY condition the device is in, if any (no medium,
    // becoming ready, unthreaded); tape drives only check a medium.
    void RequireReady() const;
};

// What one command came to, as the SCSI generic driver reports it.
struct CommandOutcome {
    std::uint8_t status = 0;  // SAM status
    std::vector<std::uint8_t> sense;
    std::uint16_t hostStatus = 0;
    std::uint16_t driverStatus = 0;
    std::uint32_t transferred = 0;  // reply bytes placed in the data-in buffer
    int transportErrno = 0;         // not 0: the SG_IO call fails with it
    std::uint64_t durationMs = 0;   // virtual time the command took
    bool vanished = false;          // the device disappeared with this command
    // Signals sent to the process while the device ran the command (Signal
    // faults); the driver the command came through delivers them as it would.
    std::vector<int> signals;
};

class EmulatedDevice {
public:
    using Handler = std::function<void(CommandContext&)>;

    EmulatedDevice(std::string name, DeviceIdentity identity, std::shared_ptr<VirtualClock> clock);

    const std::string& Name() const { return name_; }
    const DeviceIdentity& Identity() const { return identity_; }
    UnitState& State() { return state_; }
    const UnitState& State() const { return state_; }
    VirtualClock& Clock() const { return *clock_; }

    // A command set claims a free slot; claiming a taken one is a programming error.
    void Register(std::uint8_t opcode, CommandSpec spec, Handler handler);
    // The same with the CDB length of the operation code's group and nothing else described.
    void Register(std::uint8_t opcode, Handler handler);
    // A model variant replaces a slot a command set filled.
    void Override(std::uint8_t opcode, Handler handler);
    // The device lacks this command: INVALID COMMAND OPERATION CODE, and not reported.
    void Lack(std::uint8_t opcode);
    // The nominal and recommended timeouts REPORT SUPPORTED OPERATION CODES
    // gives for a command the device has (seconds).
    void SetCommandTimeouts(std::uint8_t opcode, std::uint32_t nominalS, std::uint32_t recommendedS);
    bool Supports(std::uint8_t opcode) const { return registered_[opcode]; }
    const CommandSpec& Spec(std::uint8_t opcode) const { return specs_[opcode]; }

    void AddFault(FaultRule rule);
    void AddTapeFault(TapeFault fault) { tapeFaults_.push_back(fault); }
    std::vector<TapeFault>& TapeFaults() { return tapeFaults_; }
    void SetSenseFormat(SenseFormat format) { senseFormat_ = format; }
    SenseFormat SenseFormatInUse() const { return senseFormat_; }

    // Queued for the next command that is not exempt; one of a kind at a time.
    void RaiseUnitAttention(SenseCode code);

    std::uint32_t DurationMs(Operation operation) const;
    void SetDurationMs(Operation operation, std::uint32_t milliseconds);
    // Starts a long operation that lasts `durationMs` from now.
    void StartOperation(SenseCode notReady, std::uint64_t durationMs, std::function<void()> onDone = {},
                        std::optional<SenseCode> polled = std::nullopt);
    // Ends operations whose time has come; the dispatcher calls it first.
    void CatchUp();
    // The progress indication of the operation in progress, 0..65535.
    std::optional<std::uint16_t> Progress() const;

    // Tape drives: a cartridge arrives (from the library, an operator or the
    // scenario). The drive threads it, is becoming ready for its load time and
    // then reports NOT READY TO READY CHANGE; a drive without automatic load
    // leaves it unthreaded until the host sends LOAD.
    void InsertCartridge(std::shared_ptr<Cartridge> cartridge);
    void SetAutoLoad(bool autoLoad) { autoLoad_ = autoLoad; }

    // Tape drives stream at this many bytes per second; a transfer of `bytes`
    // takes that share of a second of virtual time. The part of a millisecond
    // left over is carried to the next transfer, so many small transfers add
    // up to what one large one takes.
    void SetDataRate(std::uint64_t bytesPerSecond);
    std::uint64_t DataRate() const { return dataRate_; }
    std::uint64_t TransferMs(std::uint64_t bytes);
    // Whether the cartridge may be taken out now.
    bool CartridgeReleasable() const;
    // Takes the cartridge out (null when there is none).
    std::shared_ptr<Cartridge> TakeCartridge();
    // Called when a cartridge has been threaded, and before one is taken out,
    // so the drive model can set up and drop its SSC state.
    void SetCartridgeHooks(std::function<void(EmulatedDevice&)> loaded, std::function<void(EmulatedDevice&)> removed);

    void AddModePage(ModePage page);
    const std::vector<ModePage>& ModePages() const { return modePages_; }
    void SetModeHeader(std::function<ModeHeader(const EmulatedDevice&)> header) { modeHeader_ = std::move(header); }
    ModeHeader CurrentModeHeader() const;

    // Medium changers: the library the device is the robot of.
    void SetLibrary(std::shared_ptr<Library> library) { library_ = std::move(library); }
    const std::shared_ptr<Library>& GetLibrary() const { return library_; }

    bool Vanished() const { return vanished_; }

    // Runs one command. The reply lands in `dataIn` (at most its size).
    CommandOutcome Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn,
                           std::span<const std::uint8_t> dataOut = {});

    // The last kReceivedCdbsKept CDBs received, oldest first, and how many
    // arrived in all.
    const std::deque<std::vector<std::uint8_t>>& ReceivedCdbs() const { return received_.Entries(); }
    std::uint64_t ReceivedCount() const { return received_.Count(); }
    static constexpr std::size_t kReceivedCdbsKept = 4096;

private:
    void Complete(CommandOutcome& outcome, const SenseError& error) const;

    std::string name_;
    DeviceIdentity identity_;
    std::shared_ptr<VirtualClock> clock_;
    UnitState state_;
    SenseFormat senseFormat_ = SenseFormat::Fixed;
    std::array<Handler, 256> handlers_;
    std::array<CommandSpec, 256> specs_;
    std::array<bool, 256> registered_{};
    std::vector<FaultRule> faults_;
    std::vector<TapeFault> tapeFaults_;
    std::array<std::optional<std::uint32_t>, static_cast<std::size_t>(Operation::Count)> durations_;
    std::vector<ModePage> modePages_;
    std::function<ModeHeader(const EmulatedDevice&)> modeHeader_;
    std::function<void(EmulatedDevice&)> loadedHook_;
    std::function<void(EmulatedDevice&)> removedHook_;
    std::shared_ptr<Library> library_;
    bool vanished_ = false;
    bool autoLoad_ = true;
    std::uint64_t dataRate_ = kDefaultDataRate;
    std::uint64_t transferCarry_ = 0;  // byte-milliseconds not yet a whole millisecond
    RecentLog<std::vector<std::uint8_t>> received_{kReceivedCdbsKept};
};

// A device of that kind with its command sets registered (a tape drive holds
// a blank data cartridge, ready), on its own clock unless one is given.
std::shared_ptr<EmulatedDevice> MakeDevice(const std::string& name, const DeviceIdentity& identity,
                                           std::shared_ptr<VirtualClock> clock = nullptr);

// INQUIRY, REQUEST SENSE and REPORT LUNS neither report nor clear a unit attention.
bool ExemptFromUnitAttention(std::uint8_t opcode);

}  // namespace Emulator
