#pragma once
// On-disk records of a zip archive, decoded from byte spans. Every decoder
// checks the span before reading a field, so a damaged or hostile archive can
// only ever produce "not decodable", never a read outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "core/common/error.h"
#include "core/common/little_endian.h"

// Errors of the zip reader record this source name whichever of its files
// raised them; the location code stays unique per site. Helpers record the
// operation that the caller sees (ZIP_ERROR_SITE_IN).
#define ZIP_ERROR_SITE_IN(function)                                                          \
    (::Common::ErrorSite{::Common::LocationBaseOf(__FILE__) + __LINE__, "core/file/zipfile", \
                         function, static_cast<std::uint32_t>(__LINE__)})
#define ZIP_ERROR_SITE ZIP_ERROR_SITE_IN(__func__)

namespace Zip {

using ByteSpan = std::span<const unsigned char>;

inline constexpr std::uint32_t kEndRecordSignature = 0x06054B50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;

inline constexpr std::uint32_t kEndRecordSize = 22;
inline constexpr std::uint32_t kCentralHeaderSize = 46;
inline constexpr std::uint32_t kLocalHeaderSize = 30;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

// Little-endian fields; the caller has checked that offset + width fits.
inline std::uint16_t GetLe16(ByteSpan bytes, std::size_t offset) {
    return Common::GetLe16(bytes.data() + offset);
}
inline std::uint32_t GetLe32(ByteSpan bytes, std::size_t offset) {
    return Common::GetLe32(bytes.data() + offset);
}
inline std::uint64_t GetLe64(ByteSpan bytes, std::size_t offset) {
    return Common::GetLe64(bytes.data() + offset);
}

struct EndRecord {
    std::uint16_t diskNumber;
    std::uint16_t directoryDisk;
    std::uint16_t entriesOnDisk;
    std::uint16_t totalEntries;
    std::uint32_t directorySize;
    std::uint32_t directoryOffset;
};

// Null when fewer than 22 bytes are given or the signature is wrong.
std::optional<EndRecord> DecodeEndRecord(ByteSpan bytes);

// The checks an end record found at `position` in the archive file must pass
// before its central directory is read: one disk, a consistent non-zero entry
// count, and a central directory that ends before the end record.
bool IsUsableEndRecord(const EndRecord& record, std::uint64_t position);

// One central directory file header, with its variable part.
struct CentralHeader {
    std::uint16_t method;
    std::uint32_t crc32;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
    std::uint32_t localHeaderOffset;
    ByteSpan name;
    std::uint32_t recordSize;  // 46 + name + extra + comment: the distance to the next header
};

// Decodes the header that starts at `offset` of the central directory copy.
// Null when its fixed part, its signature or its variable part does not fit.
std::optional<CentralHeader> DecodeCentralHeader(ByteSpan directory, std::uint32_t offset);

// True when `entryCount` headers follow one another from the start of the
// copy, each whole inside it. Once this holds, entries can be walked by their
// lengths without further checks.
bool IsWalkableCentralDirectory(ByteSpan directory, std::uint32_t entryCount);

struct LocalHeader {
    std::uint16_t flags;
    std::uint16_t method;
    std::uint32_t crc32;
    std::uint32_t compressedSize;
    std::uint32_t uncompressedSize;
    std::uint16_t nameLength;
    std::uint16_t extraLength;
};

// Null when fewer than 30 bytes are given or the signature is wrong.
std::optional<LocalHeader> DecodeLocalHeader(ByteSpan bytes);

// The local header agrees with its central directory entry: same method and,
// unless the sizes follow the data in a descriptor, the same CRC and sizes.
bool LocalHeaderMatches(const LocalHeader& local, const CentralHeader& central);

}  // namespace Zip
