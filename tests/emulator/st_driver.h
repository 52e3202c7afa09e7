#pragma once
// The Linux SCSI tape driver (st) in front of an emulated drive, for the tape
// nodes "/dev/stN" and "/dev/nstN". Every request becomes the SSC commands the
// driver sends, run through the drive's dispatcher, so a fault injected at the
// SCSI level reaches the program as the driver would report it. The driver's
// state (options, block size, file and block numbers) is kept per drive, as
// the kernel keeps it, across opens.
//
// Results follow the kernel's convention: a count, or a negated errno.
#include <sys/mtio.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "emulated_device.h"

namespace Emulator {

// The sense data of one command as the driver reads it, from either format.
struct DriverSense {
    std::uint8_t key = 0;
    std::uint8_t asc = 0;
    std::uint8_t ascq = 0;
    bool filemark = false;
    bool endOfMedium = false;
    bool incorrectLength = false;
    std::optional<std::int32_t> information;
};

// What one command came to, as st sees it.
struct DriverResult {
    int transportErrno = 0;  // the command never completed
    bool good = false;
    bool hostError = false;  // host or driver status other than sense
    std::optional<DriverSense> sense;
    std::uint32_t transferred = 0;
};

DriverSense ParseDriverSense(std::span<const std::uint8_t> sense);

// The kernel's options for a SCSI-2 or later drive until someone changes
// them: buffered and asynchronous writes, read-ahead, backspacing over records.
inline constexpr std::uint32_t kDefaultDriverOptions =
    MT_ST_BUFFER_WRITES | MT_ST_ASYNC_WRITES | MT_ST_READ_AHEAD | MT_ST_CAN_BSR;

class TapeDriver {
public:
    explicit TapeDriver(EmulatedDevice& drive) : drive_(drive) { AssignOptions(kDefaultDriverOptions); }

    int Open(int flags, bool rewindOnClose);
    int Release();
    ssize_t Read(std::span<std::uint8_t> buffer);
    ssize_t Write(std::span<const std::uint8_t> buffer);
    int Operation(const mtop& operation);
    int GetStatus(mtget& status) const;
    int GetPosition(mtpos& position);

    // What one command may carry through the host adapter the drive hangs on
    // (0: no limit), and so also the most user memory the adapter's
    // scatter/gather list maps for a direct transfer. The driver cannot map a
    // larger command for the adapter and fails it with EBUSY, without sending it.
    void SetTransferLimit(std::uint32_t bytes) { transferLimit_ = bytes; }

    // The boolean driver options (MT_ST_* bits of MTSETDRVBUFFER), all of them.
    std::uint32_t OptionBits() const;
    // The text of the driver's sysfs attribute "options" (the options the
    // kernel shows there, "0x%08x\n"), or nothing while the host shows none
    // (no sysfs mounted, as in some containers).
    std::optional<std::string> OptionsAttribute() const;
    void SetOptionsAttributeShown(bool shown) { optionsAttributeShown_ = shown; }
    // What a host whose attribute holds something else shows there instead
    // (another format, a file mounted over it); nothing: the driver's own text.
    void ReplaceOptionsAttribute(std::optional<std::string> text) { replacedOptionsAttribute_ = std::move(text); }

    // What the kernel keeps of the driver from one program's open to the
    // next, as plain numbers, so that it can be carried between processes.
    struct Session {
        bool open = false;
        std::int32_t fileNumber = -1;
        std::int32_t blockNumber = -1;
        std::uint8_t partition = 0;
        std::uint8_t eof = 0;        // the driver's end-of-file state
        std::uint32_t options = 0;   // the option bits that differ from the defaults
    };
    Session SavedSession() const;
    void RestoreSession(const Session& session);

private:
    enum class Readiness { Ready, NoTape, NotReady };
    // Where the driver stands after the last read, write or spacing (the
    // kernel's eof states).
    enum class Eof {
        None,
        FilemarkPending,  // fixed-block data came back with a filemark behind it
        Filemark,         // a filemark was read or spaced over, or written at close
        EarlyWarning,     // reported; the next write is refused
        TrailerAllowed,   // one more write may go through
        EndOfMedium,      // every write is refused
        EndOfData,        // every read fails without asking the drive
    };
    enum class Direction { Idle, Reading, Writing };

    DriverResult Run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn = {},
                     std::span<const std::uint8_t> dataOut = {});
    // The checks of open, redone after MTLOAD: 0 ready, 1 not ready, or -errno.
    int CheckTape(int flags);
    int RequireReady() const;
    // The checks of every read and write before any command.
    int CheckReadWrite(std::size_t count) const;
    bool AdapterCarries(std::size_t bytes) const { return transferLimit_ == 0 || bytes <= transferLimit_; }
    // The most bytes one READ or WRITE carries of a read or write of `count` bytes.
    std::size_t CommandBytes(std::size_t count, bool reading);
    int WriteFilemarks(std::int32_t count, bool immediate);
    // A raw SPACE over one filemark that leaves the numbers alone.
    void CrossFilemark(bool forward);
    // MTFSF, MTBSF, MTFSFM, MTBSFM, MTFSR, MTBSR and the SPACE of MTEOM.
    int Space(short operation, std::int32_t count);
    int EndOfMedium();
    int Rewind();
    DriverResult StartStop(std::uint8_t flags);
    int Retension();
    int Erase(bool longErase);
    int Load();
    int Unload();
    int SetModeBlock(std::optional<std::uint8_t> density, std::optional<std::uint32_t> blockSize,
                     std::optional<std::uint8_t> bufferMode);
    int SetOptions(std::uint32_t value);
    void AssignOptions(std::uint32_t bits);
    int SetCompression(bool on);
    int Locate(std::uint32_t block, std::optional<std::uint8_t> partition);

    EmulatedDevice& drive_;
    bool inUse_ = false;
    bool sessionOpen_ = false;  // the tape has not changed since the driver last looked
    bool rewindOnClose_ = false;
    bool rewindingNode_ = false;
    int openFlags_ = 0;
    int accessMode_ = 0;
    std::uint32_t transferLimit_ = 0;
    std::size_t bufferBytes_ = 0;  // the driver's own buffer, grown as needed until close
    Readiness ready_ = Readiness::NoTape;
    bool writeProtected_ = false;
    std::uint32_t blockSize_ = 0;
    std::uint8_t density_ = 0;
    // The driver starts out assuming a buffered drive until MODE SENSE says.
    std::uint8_t driveBuffer_ = 1;
    std::uint32_t minBlock_ = 1;
    std::uint32_t maxBlock_ = 0;
    std::int32_t fileNumber_ = -1;
    std::int32_t blockNumber_ = -1;
    std::uint8_t partition_ = 0;
    Eof eof_ = Eof::None;
    Direction direction_ = Direction::Idle;
    // Driver options (MTSETDRVBUFFER booleans) this model acts on, and the
    // others, kept only to be shown and given back (AssignOptions).
    bool bufferWrites_ = false;
    bool asyncWrites_ = false;
    bool twoFilemarks_ = false;
    bool fastEom_ = false;
    bool autoLock_ = false;
    bool canPartitions_ = false;
    bool immediate_ = false;
    bool sili_ = false;
    std::uint32_t otherOptions_ = 0;
    struct ActedOnOption {
        std::uint32_t bit;
        bool TapeDriver::*field;
    };
    static const ActedOnOption kActedOnOptions[8];
    bool optionsAttributeShown_ = true;
    std::optional<std::string> replacedOptionsAttribute_;
};

// The driver instance of a tape drive, made on first use.
TapeDriver& TapeDriverOf(EmulatedDevice& drive);

}  // namespace Emulator
