/*
 * Decodes the zip end record, central directory headers and local headers from little-endian byte
 * spans and checks them against each other. A decoded end record is judged by IsUsableEndRecord.
 * The directory copy it locates is walked once by IsWalkableCentralDirectory, which calls
 * DecodeCentralHeader for each entry and steps by its recordSize. A local header is decoded and
 * compared with its central entry by LocalHeaderMatches.
 */
#include "core/file/zip_records.h"

namespace Zip {

std::optional<EndRecord> DecodeEndRecord(ByteSpan bytes) {
    if (bytes.size() < kEndRecordSize || GetLe32(bytes, 0) != kEndRecordSignature) {
        return std::nullopt;
    }
    EndRecord record{};
    record.diskNumber = GetLe16(bytes, 4);
    record.directoryDisk = GetLe16(bytes, 6);
    record.entriesOnDisk = GetLe16(bytes, 8);
    record.totalEntries = GetLe16(bytes, 10);
    record.directorySize = GetLe32(bytes, 12);
    record.directoryOffset = GetLe32(bytes, 16);
    return record;
}

bool IsUsableEndRecord(const EndRecord& record, std::uint64_t position) {
    // Sizes are widened before they are added, so the sum cannot wrap.
    const std::uint64_t directoryEnd =
        static_cast<std::uint64_t>(record.directorySize) + record.directoryOffset;
    // Example: an end record at position 500 whose directory starts at 400 with size 100 passes
    // (500 >= 500), while a size of 101 fails.
    return record.diskNumber == 0 && record.directoryDisk == 0 &&
           record.entriesOnDisk == record.totalEntries && record.totalEntries != 0 &&
           position >= directoryEnd;
}

std::optional<CentralHeader> DecodeCentralHeader(ByteSpan directory, std::uint32_t offset) {
    // Testing offset > size first keeps size - offset from wrapping; with 100 bytes and offset 60,
    // only 40 remain, fewer than 46, so the result is null.
    if (offset > directory.size() || directory.size() - offset < kCentralHeaderSize) {
        return std::nullopt;
    }
    const ByteSpan fixed = directory.subspan(offset, kCentralHeaderSize);
    if (GetLe32(fixed, 0) != kCentralHeaderSignature) {
        return std::nullopt;
    }
    const std::uint32_t nameLength = GetLe16(fixed, 28);
    // Three 16-bit lengths add up to at most 196,605, so the sum fits in 32 bits.
    const std::uint32_t variableLength = nameLength + GetLe16(fixed, 30) + GetLe16(fixed, 32);
    if (directory.size() - offset - kCentralHeaderSize < variableLength) {
        return std::nullopt;
    }
    CentralHeader header{};
    header.method = GetLe16(fixed, 10);
    header.crc32 = GetLe32(fixed, 16);
    header.compressedSize = GetLe32(fixed, 20);
    header.uncompressedSize = GetLe32(fixed, 24);
    header.localHeaderOffset = GetLe32(fixed, 42);
    // The name is a view into `directory` and stays valid only while those bytes live.
    header.name = directory.subspan(offset + kCentralHeaderSize, nameLength);
    header.recordSize = kCentralHeaderSize + variableLength;
    return header;
}

bool IsWalkableCentralDirectory(ByteSpan directory, std::uint32_t entryCount) {
    std::uint32_t offset = 0;
    for (std::uint32_t index = 0; index < entryCount; ++index) {
        const auto header = DecodeCentralHeader(directory, offset);
        if (!header) {
            return false;
        }
        // Within the copy, so offset + recordSize <= directory.size() and cannot wrap.
        offset += header->recordSize;
    }
    return true;
}

std::optional<LocalHeader> DecodeLocalHeader(ByteSpan bytes) {
    // The name and extra field after the 30 fixed bytes are not checked here; only their lengths
    // are returned.
    if (bytes.size() < kLocalHeaderSize || GetLe32(bytes, 0) != kLocalHeaderSignature) {
        return std::nullopt;
    }
    LocalHeader header{};
    header.flags = GetLe16(bytes, 6);
    header.method = GetLe16(bytes, 8);
    header.crc32 = GetLe32(bytes, 14);
    header.compressedSize = GetLe32(bytes, 18);
    header.uncompressedSize = GetLe32(bytes, 22);
    header.nameLength = GetLe16(bytes, 26);
    header.extraLength = GetLe16(bytes, 28);
    return header;
}

bool LocalHeaderMatches(const LocalHeader& local, const CentralHeader& central) {
    if (local.method != central.method) {
        return false;
    }
    // With the data descriptor flag set, only the method is compared.
    if (local.flags & kFlagDataDescriptor) {
        return true;
    }
    return local.crc32 == central.crc32 && local.compressedSize == central.compressedSize &&
           local.uncompressedSize == central.uncompressedSize;
}

}  // namespace Zip
