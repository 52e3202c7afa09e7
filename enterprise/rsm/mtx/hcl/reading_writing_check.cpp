// "Reading/writing.": the configured amount of data written to tape as a tape
// archive and read back through the archive reader, for up to three block
// sizes, with the amount written and the speeds of both directions. The bytes
// read back are compared with the bytes written: a drive that returns other
// data than it was given fails, whatever its speed.
//
// The data is one random buffer handed over again and again, so generating it
// costs nothing once the clock runs. Alone, though, it would make every block
// whose distance to another is a multiple of the buffer equal to that one (with
// 1 MiB blocks, all of them): a drive that loses, repeats or swaps blocks, or
// hands back a stale buffer, would pass. So the first bytes of every 4 KiB of
// the stream carry that piece's number, which puts several numbers into every
// block whatever its size or the archive header in front of the data.
#include "enterprise/rsm/mtx/hcl/reading_writing_check.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"
#include "core/common/random.h"
#include "enterprise/rsm/mtx/hcl/drive_checks.h"
#include "enterprise/rsm/mtx/hcl/driver_state_keeper.h"
#include "enterprise/rsm/mtx/hcl/size_text.h"
#include "enterprise/rsm/mtx/hcl/tape_operations_check.h"
#include "enterprise/rsm/mtx/hcl/check_harness.h"
#include "enterprise/rsm/mtx/hcl/run_interruption.h"

namespace Hcl {
namespace {

constexpr std::uint32_t kFirstBlockBytes = 16 * 1024;
// The writer's cache for the runs in the drive's own block sizes.
constexpr std::uint32_t kLargeTransferBytes = 1024 * 1024;

std::uint32_t NextChunk(std::uint64_t done, std::uint64_t total) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total - done, kReadWriteChunkBytes));
}

// Every kStampSpacing bytes of the stream start with the number of that piece
// (stream offset / kStampSpacing), kStampBytes bytes little-endian; the chunk
// size is a multiple of the spacing, so each chunk written starts a piece.
constexpr std::uint32_t kStampSpacing = 4096;
constexpr std::uint32_t kStampBytes = 8;
static_assert(kReadWriteChunkBytes % kStampSpacing == 0);

std::array<unsigned char, kStampBytes> Stamp(std::uint64_t streamOffset) {
    const std::uint64_t piece = streamOffset / kStampSpacing;
    std::array<unsigned char, kStampBytes> bytes{};
    for (std::uint32_t i = 0; i < kStampBytes; ++i) bytes[i] = static_cast<unsigned char>(piece >> (8 * i));
    return bytes;
}

// Puts the piece numbers of the `length` bytes written at stream offset
// `offset` (a multiple of the chunk size) into `pattern`, which is handed over
// from its first byte.
void StampChunk(std::vector<unsigned char>& pattern, std::uint64_t offset, std::uint32_t length) {
    for (std::uint32_t at = 0; at < length; at += kStampSpacing) {
        const auto stamp = Stamp(offset + at);
        std::memcpy(pattern.data() + at, stamp.data(), std::min(kStampBytes, length - at));
    }
}

std::optional<std::size_t> FirstDifference(const unsigned char* expected, const unsigned char* actual,
                                           std::size_t length) {
    if (std::memcmp(expected, actual, length) == 0) return std::nullopt;
    return static_cast<std::size_t>(std::mismatch(actual, actual + length, expected).first - actual);
}

// The byte at stream offset o is its piece's number when o lies in the first
// kStampBytes of a piece, else pattern[o % pattern size]. Returns the stream
// offset of the first byte of `chunk` (read at stream offset `offset`) that
// differs, or nothing.
std::optional<std::uint64_t> FindDifference(std::span<const unsigned char> pattern,
                                            std::span<const unsigned char> chunk, std::uint64_t offset) {
    std::size_t checked = 0;
    while (checked < chunk.size()) {
        const std::uint64_t at = offset + checked;
        const auto inPiece = static_cast<std::uint32_t>(at % kStampSpacing);
        const std::size_t length = std::min<std::size_t>(chunk.size() - checked, kStampSpacing - inPiece);
        const unsigned char* actual = chunk.data() + checked;
        const std::size_t stamped = inPiece < kStampBytes ? std::min<std::size_t>(length, kStampBytes - inPiece) : 0;
        const auto stamp = Stamp(at);
        if (const auto d = FirstDifference(stamp.data() + inPiece, actual, stamped)) return at + *d;
        const std::size_t start = static_cast<std::size_t>((at + stamped) % pattern.size());
        if (const auto d = FirstDifference(pattern.data() + start, actual + stamped, length - stamped)) {
            return at + stamped + *d;
        }
        checked += length;
    }
    return std::nullopt;
}

[[noreturn]] void FailWithDifference(std::uint64_t offset) {
    MessageBuilder message;
    message << "Data read back differs from data written at byte offset " << offset << ".";
    throw FatalError(message);
}

void LogSpeed(const char* label, std::uint64_t bytes, std::uint64_t startMs, std::uint64_t endMs) {
    const std::uint64_t speed = BytesPerSecond(bytes, ElapsedMilliseconds(startMs, endMs));
    LogInfo(*CurrentTest) << label << FormatSize(speed) << "/sec" << std::endl;
}

}  // namespace

void TestReadWriteSpeed(const Scsi::DeviceIdentifier& identifier, std::uint64_t dataSize,
                        std::uint32_t blockSize, std::uint32_t transferSize) {
    const std::shared_ptr<backupmedia::TapeDrive> drive = OpenTapeDrive(identifier);

    LogStep(*CurrentTest) << "Rewinding tape." << std::endl;
    drive->Open();
    drive->Rewind();
    drive->Close();
    FailIfFailed(*drive);

    LogStep(*CurrentTest) << "Trying to perform fast erase of tape." << std::endl;
    FastErase(identifier);
    drive->Open();
    FailIfFailed(*drive);

    LogStep(*CurrentTest) << "Rewinding tape." << std::endl;
    drive->Rewind();

    LogStep(*CurrentTest) << "Writing data with block size " << FormatSize(blockSize) << std::endl;
    const std::uint32_t blockSizePair[2] = {transferSize, blockSize};
    Common::Error createError;
    std::unique_ptr<backupmedia::TapeArchiveWriter> writer =
        backupmedia::CreateTapeArchiveWriter(drive, nullptr, true, &createError, blockSizePair);
    if (!writer) FailWithError(createError);

    // Generated before the clock starts: the speed is the drive's, not the
    // random source's.
    std::vector<unsigned char> pattern(kReadWriteChunkBytes);
    GenerateRandomBytes(pattern.data(), static_cast<std::int32_t>(pattern.size()), false);
    std::uint64_t startMs = MonotonicNowMilliseconds();
    std::uint64_t written = 0;
    while (written < dataSize) {
        StopIfRequested();
        std::uint32_t count = 0;
        const std::uint32_t chunk = NextChunk(written, dataSize);
        StampChunk(pattern, written, chunk);
        writer->Write(pattern.data(), chunk, &count);
        if (writer->HasFailed()) break;
        written += count;
        // A writer that takes nothing and reports nothing would keep this loop
        // going for ever; the shortfall is reported below.
        if (count == 0) break;
    }
    Common::Error writeError = writer->TakeLastError();
    if (!writeError.IsEmpty() && !IsEndOfMedium(writeError)) FailWithError(writeError);
    if (writeError.IsEmpty()) {
        if (written != dataSize) {
            MessageBuilder message;
            message << "The archive writer took " << written << " of the " << dataSize
                    << " bytes given and reported no error.";
            throw FatalError(message);
        }
        writer->Flush();
        writeError = writer->TakeLastError();
        if (!writeError.IsEmpty() && !IsEndOfMedium(writeError)) FailWithError(writeError);
    }
    std::uint64_t endMs = MonotonicNowMilliseconds();
    LogInfo(*CurrentTest) << "Bytes written: " << FormatSize(written) << std::endl;
    LogSpeed("Average speed: ", written, startMs, endMs);
    writer.reset();
    if (!writeError.IsEmpty()) {
        LogWarning(*CurrentTest)
            << "End of tape reached. Please specify size of data less than size of tape and repeat tests."
            << std::endl;
        return;
    }

    LogStep(*CurrentTest) << "Rewinding tape." << std::endl;
    drive->Rewind();

    LogStep(*CurrentTest) << "Reading data." << std::endl;
    Common::Error openError;
    std::unique_ptr<backupmedia::TapeArchiveReader> reader =
        backupmedia::OpenTapeArchiveReader(drive, nullptr, &openError, nullptr);
    if (!reader) FailWithError(openError);

    startMs = MonotonicNowMilliseconds();
    std::vector<unsigned char> chunk(kReadWriteChunkBytes);
    std::uint64_t read = 0;
    while (read < dataSize) {
        StopIfRequested();
        std::uint32_t count = 0;
        reader->Read(chunk.data(), NextChunk(read, dataSize), &count);
        if (reader->HasFailed()) break;
        if (const auto difference = FindDifference(pattern, std::span(chunk).first(count), read)) {
            FailWithDifference(*difference);
        }
        read += count;
        if (count == 0) break;
    }
    endMs = MonotonicNowMilliseconds();
    FailIfFailed(*reader);
    if (read != dataSize) {
        MessageBuilder message;
        message << "Only " << read << " of the " << dataSize
                << " bytes written were read back, and the archive reader reported no error.";
        throw FatalError(message);
    }
    reader.reset();
    LogSpeed("Read speed: ", read, startMs, endMs);

    drive->Close();
}

void DriveTests::TestReadingWriting(const char* deviceDescription, const Scsi::DeviceIdentifier& identifier,
                                    std::uint64_t dataSize) const {
    RunTapeDataTest(deviceDescription, "Reading/writing.", [&](TestScope&) {
        DriverStateKeeper keeper(identifier);
        std::uint32_t minimum = 0;
        std::uint32_t maximum = 0;
        std::uint32_t preferred = 0;
        {
            const std::shared_ptr<backupmedia::TapeDrive> drive = OpenTapeDrive(identifier);
            drive->Open();
            FailIfFailed(*drive);
            keeper.DriveOpened(*drive);
            drive->GetBlockLimits(&minimum, &maximum, &preferred);
        }
        TestReadWriteSpeed(identifier, dataSize, kFirstBlockBytes, kReadWriteChunkBytes);
        if (preferred != kFirstBlockBytes) {
            TestReadWriteSpeed(identifier, dataSize, preferred, kLargeTransferBytes);
        }
        if (maximum != preferred) TestReadWriteSpeed(identifier, dataSize, maximum, kLargeTransferBytes);
    });
}

}  // namespace Hcl
