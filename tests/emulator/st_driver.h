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

class TapeDriver {
public:
    explicit TapeDriver(EmulatedDevice& drive) : drive_(drive) {}

    int Open(int flags, bool rewindOnClose);
    int Release();
    ssize_t Read(std::span<std::uint8_t> buffer);
    ssize_t Write(std::span<const std::uint8_t> buffer);
    int Operation(const mtop& operation);
    int GetStatus(mtget& status) const;
    int GetPosition(mtpos& position);

private:
    enum class Readiness { Ready, NoTape, NotReady };
    // Where the driver stands after the last read or write (the kernel's eof states).
    enum class Eof {
        None,
        FilemarkPending,  // fixed-block data came back with a filemark behind it
        Filemark,
        EarlyWarning,     // reported; the next write is refused
        TrailerAllowed,   // one more write may go through
        EndOfMedium,      // every write is refused
        EndOfData,
    };
    enum class Direction { Idle, Reading, Writing };

    DriverResult Run(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn = {},
                     std::span<const std::uint8_t> dataOut = {});
    int CheckTape(int flags);
    int RequireReady() const;
    int WriteFilemarks(std::int32_t count, bool immediate);
    int Space(std::uint8_t code, std::int32_t count);
    int Rewind();
    int LoadUnload(std::uint8_t flags);
    int SetModeBlock(std::optional<std::uint8_t> density, std::optional<std::uint32_t> blockSize,
                     std::optional<std::uint8_t> bufferMode);
    int SetOptions(std::uint32_t value);
    int SetCompression(bool on);
    int Locate(std::uint32_t block, std::optional<std::uint8_t> partition);

    EmulatedDevice& drive_;
    bool inUse_ = false;
    bool sessionOpen_ = false;  // the tape has not changed since the driver last looked
    bool rewindOnClose_ = false;
    int accessMode_ = 0;
    Readiness ready_ = Readiness::NoTape;
    bool writeProtected_ = false;
    std::uint32_t blockSize_ = 0;
    std::uint8_t density_ = 0;
    std::uint8_t driveBuffer_ = 0;
    std::uint32_t minBlock_ = 1;
    std::uint32_t maxBlock_ = 0;
    std::int32_t fileNumber_ = -1;
    std::int32_t blockNumber_ = -1;
    std::uint8_t partition_ = 0;
    Eof eof_ = Eof::None;
    Direction direction_ = Direction::Idle;
    std::uint32_t zeroReads_ = 0;  // reads in a row that returned nothing
    // Driver options (MTSETDRVBUFFER booleans) this model acts on.
    bool twoFilemarks_ = false;
    bool fastEom_ = false;
    bool autoLock_ = false;
    bool canPartitions_ = false;
    bool immediate_ = false;
    bool sili_ = false;
};

// The driver instance of a tape drive, made on first use.
TapeDriver& TapeDriverOf(EmulatedDevice& drive);

}  // namespace Emulator
