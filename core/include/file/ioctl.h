#pragma once
// Control requests of the file family. A request is a record in the caller's
// memory that starts with a 32-bit code of four ASCII characters stored in
// reading order ("GUFL" is the bytes 'G','U','F','L', the little-endian number
// 0x4C465547); the fields after the code belong to the code, and the object that
// handles it writes its results back into the record. A code an object does not
// know is answered "The operation is not supported." (0x4000E).
#include <cstdint>
#include <cstring>

// The number whose little-endian bytes spell `code`.
constexpr std::uint32_t IoctlCode(const char (&code)[5]) noexcept {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3])) << 24;
}

// The code at the start of a request, read byte by byte so that it does not
// depend on the host's byte order or on the record's alignment.
inline std::uint32_t GetIoctlCode(const void* request) noexcept {
    unsigned char bytes[4];
    std::memcpy(bytes, request, sizeof bytes);
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Stores the code's four characters at the start of a request.
inline void SetIoctlCode(void* request, std::uint32_t code) noexcept {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
        static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
    std::memcpy(request, bytes, sizeof bytes);
}

// Codes answered by files and directories of the file layer. The tape drive and
// the tape archive define their own codes next to their requests.
namespace IoctlCodes {
inline constexpr std::uint32_t kGetInodeFlags = IoctlCode("GUFL");      // file
inline constexpr std::uint32_t kSetInodeFlags = IoctlCode("SUFL");      // file
inline constexpr std::uint32_t kSetFileTimes = IoctlCode("SFTM");       // file
inline constexpr std::uint32_t kFreeRange = IoctlCode("SDAT");          // file
inline constexpr std::uint32_t kRawControl = IoctlCode("UIOC");         // file
inline constexpr std::uint32_t kSetAppendMode = IoctlCode("SAMI");      // file
inline constexpr std::uint32_t kGetPhysicalSector = IoctlCode("GSEC");  // file
inline constexpr std::uint32_t kSetEntryTimes = IoctlCode("STME");      // directory
inline constexpr std::uint32_t kGetDeviceNumbers = IoctlCode("GSYP");   // directory
inline constexpr std::uint32_t kGetFileSystemType = IoctlCode("GFST");  // directory
inline constexpr std::uint32_t kBackupEntry = IoctlCode("BKUP");        // directory
inline constexpr std::uint32_t kRestoreEntry = IoctlCode("RSTR");       // directory
}  // namespace IoctlCodes

// Times in requests are signed milliseconds since 1970-01-01 00:00 UTC.

// "GUFL" (flags out) and "SUFL" (flags in): the file's inode flags.
struct InodeFlagsRequest {
    std::uint32_t code;
    std::uint32_t flags;
};

// "SFTM": the open file's times; the creation time is not applied on Linux.
struct FileTimesRequest {
    std::uint32_t code;
    std::int64_t modificationTime;
    std::int64_t creationTime;
    std::int64_t accessTime;
};

// "SDAT": frees a byte range and keeps the file size.
struct FreeRangeRequest {
    std::uint32_t code;
    std::uint64_t offset;
    std::uint64_t length;
};

// "UIOC": a raw control call on the descriptor; nothing is recorded in the object.
struct RawControlRequest {
    std::uint32_t code;
    std::uint32_t command;
    std::uint32_t argument;
    std::int32_t result;       // out
    std::int32_t errorNumber;  // out, when the result is not 0
};

// "SAMI" has no fields after the code.
struct AppendModeRequest {
    std::uint32_t code;
};

// "GSEC": the physical 512-byte sector of the current position; all 64 bits set
// for a hole.
struct PhysicalSectorRequest {
    std::uint32_t code;
    std::uint64_t sector;           // out
    std::uint32_t sectorsLeft;      // out
    std::uint32_t reservedWord;     // set to 0
    std::uint8_t reservedByte;      // set to 0
};

// "STME": a named entry's times (a symbolic link is not supported).
struct EntryTimesRequest {
    std::uint32_t code;
    const char16_t* name;
    std::int64_t modificationTime;
    std::int64_t creationTime;
    std::int64_t accessTime;
};

// "GSYP": device numbers of the nearest existing directory at or above this one.
struct DeviceNumbersRequest {
    std::uint32_t code;
    std::uint32_t unused1;
    std::uint32_t unused2;
    const char16_t* path;  // out: the directory's GetFullPath text
    std::uint32_t major;   // out
    std::uint32_t minor;   // out
};

// "GFST": the type name of the file system that holds the directory, upper case
// and zero-terminated. The handler writes at most kNameUnits units, terminator
// included, so a long type name is cut rather than written past the record.
struct FileSystemTypeRequest {
    static constexpr std::uint32_t kNameUnits = 64;
    std::uint32_t code;
    char16_t name[kNameUnits];
};
