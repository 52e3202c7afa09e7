/*
 * Writes one directory entry as backup chunks. The directory-level CommonBackupFile resolves the
 * entry through an iterator, opens the contents of named regular files, and passes both to the
 * iterator-level overload. That overload emits the attributes, contents, times and Unix
 * information chunks in that order and stops at the first failure. Small helpers turn null writers
 * and blocks from the factory and allocator into returned errors, and each chunk writer is scoped
 * so that its deletion ends its chunk.
 */
#include "core/file/backup/common_backup_file.h"

#include <algorithm>
#include <cstring>

#include "core/common/message_ids.h"
#include "core/common/little_endian.h"
#include "core/file/backup/backup_error.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// The size requested for every contents block; BackupPlainStream reads at most the length the
// allocator sets.
constexpr std::uint32_t kContentsBlockSize = 16384;

// Without a callback a request cannot be canceled.
bool IsCanceled(const BackupRequest& request) {
    return request.callback != nullptr && request.callback->IsCanceled();
}

// A null text counts as zero units, so a link without a target gets an empty text.
std::uint32_t UnitsOf(const char16_t* text) {
    std::uint32_t units = 0;
    if (text != nullptr)
        while (text[units] != 0) ++units;
    return units;
}

// Types that always get a Unix information chunk, whether or not the mode is known.
bool IsSpecialType(std::uint32_t type) {
    // This is a numeric range over the EntryTypes values, from kCharacterDevice up to and
    // including kSymbolicLink.
    return type >= EntryTypes::kCharacterDevice && type <= EntryTypes::kSymbolicLink;
}

}  // namespace

std::unique_ptr<ChunkWriter> OpenChunk(ChunkWriterFactory& writers, std::uint32_t id, Common::Error& error) {
    std::unique_ptr<ChunkWriter> writer = writers.OpenChunk(id);
    // The factory's pending error is taken, which clears it from the factory.
    if (writer == nullptr) error = writers.TakeLastError();
    return writer;
}

Common::Error WriteBlock(ChunkWriter& writer, std::unique_ptr<raw_data>& block) {
    writer.Write(block);
    // Write may already have taken the block; the reset releases it otherwise, so the caller's
    // pointer is null on return either way.
    block.reset();
    return writer.TakeLastError();
}

std::unique_ptr<raw_data> AllocateBlock(ChunkWriter& writer, std::uint32_t size, Common::Error& error) {
    std::unique_ptr<raw_data> block = writer.Allocator().Allocate(size);
    // The allocator reports no error of its own, so the memory error is made here.
    if (block == nullptr)
        error = MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory);
    return block;
}

Common::Error WriteChunk(ChunkWriterFactory& writers, std::uint32_t id, std::span<const unsigned char> bytes) {
    Common::Error error;
    std::unique_ptr<ChunkWriter> writer = OpenChunk(writers, id, error);
    // The writer lives until this function returns, so the chunk ends as soon as its single block
    // is written.
    if (writer == nullptr) return error;
    std::unique_ptr<raw_data> block = AllocateBlock(*writer, static_cast<std::uint32_t>(bytes.size()), error);
    if (block == nullptr) return error;
    // An empty span still writes one zero-length block; memcpy is skipped because its data pointer
    // may be null.
    if (!bytes.empty()) std::memcpy(block->Bytes(), bytes.data(), bytes.size());
    block->length = static_cast<std::uint32_t>(bytes.size());
    return WriteBlock(*writer, block);
}

std::vector<unsigned char> AllocUnixInfoRecord(std::uint32_t type, std::uint32_t targetUnits) {
    // Sizes: 20 bytes by default, 28 for device nodes, and 22 + 2n + 2 for a link of n units; a
    // 3-unit target gives 30.
    std::uint32_t size = UnixInfo::kBaseSize;
    if (type == EntryTypes::kCharacterDevice || type == EntryTypes::kBlockDevice) size = UnixInfo::kDeviceSize;
    if (type == EntryTypes::kSymbolicLink) size = UnixInfo::kLinkTextOffset + 2 * targetUnits + 2;
    // The vector is zero-filled, so any field the caller leaves unset, including the link
    // terminator, reads as zero.
    std::vector<unsigned char> record(size);
    Common::PutLe32(record.data() + UnixInfo::kSizeOffset, size);
    Common::PutLe32(record.data() + UnixInfo::kTypeOffset, type);
    return record;
}

Common::Error CommonBackupFile(i_dir& directory, const file_identifier* identifier, const BackupRequest& request) {
    // A null identifier backs up the directory itself through its self iterator.
    std::unique_ptr<i_dir::iterator> entry(identifier != nullptr ? directory.GetIterator(identifier)
                                                                  : directory.GetSelfIterator());
    if (entry == nullptr) return directory.TakeLastError();
    const std::uint32_t type = entry->GetType();
    std::unique_ptr<i_file> data;
    const bool regular = type == EntryTypes::kRegularFile || type == kAlternateRegularFileType;
    // Contents are read only for a named regular entry, and only when the request asks for them;
    // the directory itself never gets a contents chunk.
    if (identifier != nullptr && regular && (request.flags & BackupFlags::kNoContents) == 0) {
        // Range locks only: a backup must not lock other users out of the file.
        data.reset(directory.OpenI(entry.get(), true));
        if (data == nullptr) return directory.TakeLastError();
    }
    // data and entry stay owned here for the whole call and are released after it.
    const Common::Error result = CommonBackupFile(data.get(), entry.get(), request);
    // Only failures are wrapped, with the directory's path and the entry's name.
    if (result.IsEmpty()) return Common::EmptyError();
    return MakeBackupError(COMMON_ERROR_SITE, result, directory.GetFullPath(), entry->GetName());
}

Common::Error CommonBackupFile(i_file* data, i_dir::iterator* entry, const BackupRequest& request) {
    // A null entry or a null writer factory fails before any chunk is opened.
    if (entry == nullptr) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError);
    if (request.writers == nullptr)
        return MakeFileError(COMMON_ERROR_SITE, FileErrors::kWriteError);
    ChunkWriterFactory& writers = *request.writers;
    const bool withAttributes = (request.flags & BackupFlags::kNoAttributes) == 0;

    const std::uint32_t type = entry->GetType();
    std::uint32_t attributes = entry->GetDOSAttributes();
    // When the iterator does not know the attributes, they are derived from the type value: a
    // value above 127 gives kDirectoryAttribute and anything else gives 0.
    if (attributes == kUnknownAttributes) attributes = type > 127 ? kDirectoryAttribute : 0;

    if (withAttributes) {
        unsigned char bytes[4];
        Common::PutLe32(bytes, attributes);
        Common::Error error = WriteChunk(writers, BackupChunks::kAttributes, bytes);
        if (!error.IsEmpty()) return error;
    }
    if (data != nullptr) {
        Common::Error error;
        // This writer is destroyed at the end of this block, which ends the contents chunk before
        // the times chunk is opened.
        std::unique_ptr<ChunkWriter> writer = OpenChunk(writers, BackupChunks::kContents, error);
        if (writer == nullptr) return error;
        error = BackupPlainStream(*data, *writer, request);
        if (!error.IsEmpty()) return error;
    }
    // kNoAttributes also suppresses the times and Unix information chunks, leaving at most the
    // contents chunk.
    if (!withAttributes) return Common::EmptyError();

    // A directory never gets a times chunk.
    if ((attributes & kDirectoryAttribute) == 0) {
        const std::int64_t modified = entry->GetModificationTime();
        const std::int64_t created = entry->GetCreationTime();
        // When both times are zero, no times chunk is written.
        if (modified != 0 || created != 0) {
            unsigned char bytes[16];
            // The signed times are stored as their 64-bit two's-complement bit patterns.
            Common::PutLe64(bytes, static_cast<std::uint64_t>(modified));
            Common::PutLe64(bytes + 8, static_cast<std::uint64_t>(created));
            Common::Error error = WriteChunk(writers, BackupChunks::kTimes, bytes);
            if (!error.IsEmpty()) return error;
        }
    }
    const std::uint32_t mode = entry->GetUnixMode();
    // A regular file or directory with an unknown mode gets no Unix information chunk; special
    // types always get one.
    if (!IsSpecialType(type) && mode == UnixInfo::kUnknown) return Common::EmptyError();

    const char16_t* target = type == EntryTypes::kSymbolicLink ? entry->GetSymLinkTarget() : nullptr;
    // The record holds the target's length in 16 bits.
    const std::uint32_t targetUnits = std::min<std::uint32_t>(UnitsOf(target), 0xFFFF);
    std::vector<unsigned char> record = AllocUnixInfoRecord(type, targetUnits);
    unsigned char* bytes = record.data();
    Common::PutLe32(bytes + UnixInfo::kOwnerOffset, entry->GetUnixOwner());
    Common::PutLe32(bytes + UnixInfo::kGroupOffset, entry->GetUnixGroup());
    Common::PutLe32(bytes + UnixInfo::kModeOffset, mode);
    if (type == EntryTypes::kCharacterDevice || type == EntryTypes::kBlockDevice) {
        Common::PutLe32(bytes + UnixInfo::kMajorOffset, entry->GetDeviceMajor());
        Common::PutLe32(bytes + UnixInfo::kMinorOffset, entry->GetDeviceMinor());
    } else if (type == EntryTypes::kSymbolicLink) {
        Common::PutLe16(bytes + UnixInfo::kLinkUnitsOffset, static_cast<std::uint16_t>(targetUnits));
        // Unit k goes to offset 22 + 2k, least significant byte first.
        for (std::uint32_t unit = 0; unit < targetUnits; ++unit)
            Common::PutLe16(bytes + UnixInfo::kLinkTextOffset + 2 * unit, static_cast<std::uint16_t>(target[unit]));
        // The terminating unit is already zero.
    }
    // The whole record goes out as a single block of one chunk.
    return WriteChunk(writers, BackupChunks::kUnixInfo, record);
}

// Runs until a read returns zero bytes, checking for cancellation before each read and again
// before each write.
Common::Error BackupPlainStream(i_file& data, ChunkWriter& writer, const BackupRequest& request) {
    std::uint64_t total = 0;
    for (;;) {
        if (IsCanceled(request)) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCanceled);
        Common::Error error;
        std::unique_ptr<raw_data> block = AllocateBlock(writer, kContentsBlockSize, error);
        if (block == nullptr) return error;
        std::uint32_t got = 0;
        // block->length is the 16384 bytes set by the allocator, so a read never exceeds the
        // block.
        data.Read(block->Bytes(), block->length, &got);
        // The read's failure is checked before its byte count, so a failing read that returned
        // zero bytes is still reported as a failure.
        if (data.HasFailed()) return data.TakeLastError();
        // A read of zero bytes is the end of the data and ends the chunk successfully.
        if (got == 0) return Common::EmptyError();
        block->length = got;
        // A cancellation noticed after the read discards the block unwritten.
        if (IsCanceled(request)) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCanceled);
        error = WriteBlock(writer, block);
        if (!error.IsEmpty()) return error;
        total += got;
        // The callback gets the running total, not the block size: after three full blocks it
        // receives 49152.
        if (request.callback != nullptr) request.callback->OnProgress(total);
    }
}
