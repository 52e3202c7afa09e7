#pragma once
// The contents of a restored regular file: copied as they are from a contents
// chunk, or from the WIN32_STREAM_ID records of a Windows backup stream, whose
// data and sparse-block records are written (holes left as holes) and whose
// other records are read past. Both ask the callback whether to stop between
// pieces and report the bytes written.
#include <cstdint>

#include "core/common/error.h"
#include "core/file/backup/backup_stream.h"

namespace RestoreHelpers {
class RestoreChunkProcessor;
}

// The head of a Windows backup stream record.
namespace WindowsStream {
inline constexpr std::uint32_t kHeadSize = 20;
inline constexpr std::uint32_t kIdOffset = 0;
inline constexpr std::uint32_t kDataSizeOffset = 8;
inline constexpr std::uint32_t kNameSizeOffset = 16;
inline constexpr std::uint32_t kDataId = 1;         // BACKUP_DATA
inline constexpr std::uint32_t kSparseBlockId = 9;  // BACKUP_SPARSE_BLOCK
}  // namespace WindowsStream

// Copies `source` to `target` up to `limit` bytes or the end of the source.
Common::Error RestorePlainStream(i_file& source, o_file& target, std::int64_t limit, BackupCallback* callback);

// Writes the file described by the Windows backup stream in `source`. Every
// record is offered to `processor` first (ProcessWinntStream); a record it
// leaves as not supported is handled here.
Common::Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor, i_file& source,
                                   ro_file& target, BackupCallback* callback);
