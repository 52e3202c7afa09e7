#pragma once
// The platform-independent part of a backup: the attributes, contents, times
// and Unix information chunks of one entry, read through the directory's
// iterator. Every operation returns its outcome; nothing throws.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/common/error.h"
#include "core/file/backup/backup_stream.h"

// Opens chunk `id`; null with the factory's pending error taken into `error`.
std::unique_ptr<ChunkWriter> OpenChunk(ChunkWriterFactory& writers, std::uint32_t id, Common::Error& error);

// Hands one block to the writer and releases it when the writer left it; the
// writer's pending error, taken from it, or the empty error.
Common::Error WriteBlock(ChunkWriter& writer, std::unique_ptr<raw_data>& block);

// A block of `size` bytes from the writer's allocator; null with "Not enough
// memory to complete the operation." in `error` when it has none.
std::unique_ptr<raw_data> AllocateBlock(ChunkWriter& writer, std::uint32_t size, Common::Error& error);

// A whole chunk of `bytes` in one block.
Common::Error WriteChunk(ChunkWriterFactory& writers, std::uint32_t id, std::span<const unsigned char> bytes);

// Chunks 1, 4, 5 and 6 of the entry `identifier` of `directory` (the directory
// itself when null). Failures of the chunks come wrapped in "Error occurred while
// backing up." with the directory's path and the entry's name.
Common::Error CommonBackupFile(i_dir& directory, const file_identifier* identifier, const BackupRequest& request);

// The writing of those chunks for the entry under `entry`, with its contents
// read from `data` (null: no contents chunk).
Common::Error CommonBackupFile(i_file* data, i_dir::iterator* entry, const BackupRequest& request);

// The contents chunk: `data` copied to `writer` in blocks of 16384 bytes, with
// the running total reported to the request's callback.
Common::Error BackupPlainStream(i_file& data, ChunkWriter& writer, const BackupRequest& request);

// A Unix information record for entry type `type`, sized for a link target of
// `targetUnits` units, with its size and type filled in.
std::vector<unsigned char> AllocUnixInfoRecord(std::uint32_t type, std::uint32_t targetUnits);
