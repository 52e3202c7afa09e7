#pragma once
// Backup streams: one directory entry (a file, a folder, a symbolic link, a
// device node, a FIFO or a socket) as a sequence of typed chunks, and back.
// The "BKUP" and "RSTR" requests of a directory carry the interfaces below,
// which the issuer of a request supplies; how chunks are framed in a byte
// stream is the business of the issuer's writer and reader. Chunk contents
// hold their numbers little-endian.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/file_object.h"
#include "core/include/file/dir.h"
#include "core/include/file/file.h"

namespace BackupChunks {
inline constexpr std::uint8_t kAttributes = 1;          // u32 attribute bits
inline constexpr std::uint8_t kWindowsStream = 2;       // WIN32_STREAM_ID records
inline constexpr std::uint8_t kReserved = 3;            // never read
inline constexpr std::uint8_t kContents = 4;            // the file's bytes
inline constexpr std::uint8_t kTimes = 5;               // u64 modification, u64 creation (ms)
inline constexpr std::uint8_t kUnixInfo = 6;            // a Unix information record
inline constexpr std::uint8_t kExtendedAttributes = 7;  // extended-attribute records
inline constexpr std::uint8_t kInodeFlags = 8;          // u32 FS_IOC_GETFLAGS value
}  // namespace BackupChunks

// A second kind of regular file that some writers record; backed up and
// restored like EntryTypes::kRegularFile.
inline constexpr std::uint32_t kAlternateRegularFileType = 6;

// Bits of the attributes chunk.
inline constexpr std::uint32_t kDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kUnknownAttributes = 0xFFFFFFFF;

// Flags of a backup request.
namespace BackupFlags {
inline constexpr std::uint32_t kNoContents = 4;    // no contents chunk
inline constexpr std::uint32_t kNoAttributes = 8;  // no attributes, times or Unix information
}  // namespace BackupFlags

// Flags of a restore request.
namespace RestoreFlags {
inline constexpr std::uint32_t kIgnoreTimes = 2;
}  // namespace RestoreFlags

// Answers of BackupCallback::AskOnError when owner, permissions or times of a
// restored entry cannot be applied.
namespace RestoreAnswers {
inline constexpr std::uint32_t kStop = 0;    // the restore fails
inline constexpr std::uint32_t kRetry = 1;   // not offered: treated as a caller fault
inline constexpr std::uint32_t kIgnore = 2;  // the entry stays as restored so far
}  // namespace RestoreAnswers

// The Unix information record of the Unix information chunk.
namespace UnixInfo {
inline constexpr std::uint32_t kSizeOffset = 0;
inline constexpr std::uint32_t kTypeOffset = 4;
inline constexpr std::uint32_t kOwnerOffset = 8;
inline constexpr std::uint32_t kGroupOffset = 12;
inline constexpr std::uint32_t kModeOffset = 16;
inline constexpr std::uint32_t kMajorOffset = 20;      // device nodes
inline constexpr std::uint32_t kMinorOffset = 24;      // device nodes
inline constexpr std::uint32_t kLinkUnitsOffset = 20;  // symbolic links: u16 n
inline constexpr std::uint32_t kLinkTextOffset = 22;   // n + 1 UTF-16 units
inline constexpr std::uint32_t kBaseSize = 20;
inline constexpr std::uint32_t kDeviceSize = 28;
// The largest record: a link target of 0xFFFF units and its terminator.
inline constexpr std::uint32_t kMaxSize = kLinkTextOffset + 2 * 0xFFFF + 2;
inline constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
}  // namespace UnixInfo

// Extended-attribute record: u16 name size (terminator included), u64 value
// size, the name with its zero byte, the value.
inline constexpr std::uint32_t kXattrRecordHeadSize = 10;

// An owned block of bytes on its way to a chunk writer; the valid bytes are
// `length` bytes from `data` + `offset` on.
struct raw_data {
    std::unique_ptr<unsigned char[]> data;
    std::uint32_t length = 0;
    std::uint32_t offset = 0;

    unsigned char* Bytes() noexcept { return data.get() + offset; }
};

class BlockAllocator {
public:
    virtual ~BlockAllocator() = default;
    // A block with `length` = size and room for size bytes from data + offset;
    // null when memory runs out.
    virtual std::unique_ptr<raw_data> Allocate(std::uint32_t size) = 0;
};

// The receiver of one chunk; deleting it ends the chunk. A failed write shows
// as the writer's pending error.
class ChunkWriter : public file_object {
public:
    ~ChunkWriter() override = default;
    // The writer may take the block over (leaving the pointer null).
    virtual void Write(std::unique_ptr<raw_data>& block) = 0;
    virtual BlockAllocator& Allocator() = 0;
};

class ChunkWriterFactory : public virtual file_object {
public:
    ~ChunkWriterFactory() override = default;
    // A writer for a new chunk, or null with the factory's error telling why.
    virtual std::unique_ptr<ChunkWriter> OpenChunk(std::uint32_t id) = 0;
};

class ChunkReader {
public:
    virtual ~ChunkReader() = default;
    // The next chunk's content, which reports end of file at the chunk's end;
    // null when no chunk is left.
    virtual std::unique_ptr<i_file> NextChunk(std::uint8_t& id) = 0;
};

class BackupCallback {
public:
    virtual ~BackupCallback() = default;
    virtual void OnProgress(std::uint64_t bytes) = 0;
    virtual bool IsCanceled() = 0;
    // One of RestoreAnswers.
    virtual std::uint32_t AskOnError(const Common::Error* error, const char16_t* path) = 0;
};

// "BKUP": backs up one entry of the directory, or the directory itself when
// `identifier` is null.
struct BackupRequest {
    std::uint32_t code;
    ChunkWriterFactory* writers;
    BackupCallback* callback;  // may be null
    std::uint32_t flags;       // BackupFlags
    const file_identifier* identifier;
};

// "RSTR": restores the entry `name` of the directory.
struct RestoreRequest {
    std::uint32_t code;
    ChunkReader* reader;
    BackupCallback* callback;  // may be null
    std::uint32_t flags;       // RestoreFlags
    const char16_t* name;
};
