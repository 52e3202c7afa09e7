/*
 * Restores one directory entry from a sequence of chunks. DoRestore pulls chunks from the
 * request's reader and dispatches each through ProcessChunk; attributes, times and Unix
 * information are only recorded in members, while type-bearing chunks and contents make the
 * RestoreTarget create the entry. After the last chunk, the recorded attributes, times, owner and
 * permissions are applied, and a failure at that stage is put to the callback through
 * Ask4SecurityWriting. Failures live in target.error: a handler that leaves one there may still
 * return empty, and the loop stops before the next chunk.
 */
#include "core/file/backup/restore_chunk_processor.h"

#include <limits>
#include <vector>

#include "core/common/message_ids.h"
#include "core/common/safe_assert.h"
#include "core/common/little_endian.h"
#include "core/file/backup/backup_error.h"
#include "core/file/backup/restore_streams.h"
#include "core/include/file/file_error_kinds.h"

namespace RestoreHelpers {

namespace {

}  // namespace

// The target owns the directory and name; the entry itself is created only by its MayCreate calls.
CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(ro_dir& directory, const char16_t* name)
    : target_(std::make_unique<RestoreTarget>(directory, name)) {}

// A chunk failure is taken from the chunk, stored in the target and also returned.
Common::Error CommonRestoreChunkProcessor::ReadExactly(i_file& chunk, void* buffer, std::uint32_t size) {
    Read(chunk, buffer, size);
    if (chunk.HasFailed()) return target_->SetError(chunk.TakeLastError());
    return Common::EmptyError();
}

Common::Error CommonRestoreChunkProcessor::DoRestore(const RestoreRequest& request) {
    RestoreTarget& target = *target_;
    if (request.reader == nullptr)
        return target.SetError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kReadError));
    for (;;) {
        // Checked at the top of each pass, so a creation failure a handler left in the target
        // stops the restore before the next chunk is read.
        if (!target.error.IsEmpty()) return target.error;
        if (request.callback != nullptr && request.callback->IsCanceled())
            return target.SetError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCanceled));
        std::uint8_t id = 0;
        std::unique_ptr<i_file> chunk = request.reader->NextChunk(id);
        // A null chunk is the normal end of the stream.
        if (chunk == nullptr) break;
        // The chunk is passed by reference because ProcessContents may take it over.
        Common::Error error = ProcessChunk(id, chunk, request);
        if (!error.IsEmpty()) return target.SetError(error);
    }

    if (!target.error.IsEmpty()) return target.error;
    // Chunks that never said what the entry is leave an empty regular file.
    if (target.kind == RestoreTarget::kNothing && !target.MayCreateFile()) return target.error;
    // The kUnknownAttributes value is never applied.
    if (attributes_ != kUnknownAttributes) target.SetDOSAttributes(attributes_);
    // With kIgnoreTimes both values stay as they were, because the times chunk is never read.
    if (modificationTime_ != 0 || creationTime_ != 0) target.SetTimes(modificationTime_, creationTime_, 0);
    // ProcessUnixInfo stores a size only after checking that it is at least kBaseSize, so a
    // smaller value means no Unix record was accepted; owner and permissions are then left alone,
    // and any earlier failure is returned without asking.
    if (unixSize_ < UnixInfo::kBaseSize) return target.error;
    // A failure to set attributes or times is put to the callback as well, before the owner is
    // touched.
    if (!target.error.IsEmpty()) return AskOnFailure(request);
    target.SetUnixOwner(unixOwner_, unixGroup_);
    if (!target.error.IsEmpty()) return AskOnFailure(request);
    target.SetUnixPermissions(unixMode_);
    if (!target.error.IsEmpty()) return AskOnFailure(request);
    return Common::EmptyError();
}

Common::Error CommonRestoreChunkProcessor::AskOnFailure(const RestoreRequest& request) {
    // The callback's answer decides whether the pending failure ends the restore.
    switch (Ask4SecurityWriting(*target_, request)) {
        case RestoreAnswers::kIgnore:
            // Going on means keeping the entry: success is reported only for an
            // entry that stays, so the failure is dropped here.
            target_->error = Common::EmptyError();
            return Common::EmptyError();
        // Retry is never offered, so this answer asserts and then fails like a stop.
        case RestoreAnswers::kRetry:
            SafeAssertFailed("false", __FILE__, __LINE__);
            return target_->error;
        // kStop, and any value that is not one of the answers, fails with the stored error.
        default:
            return target_->error;
    }
}

Common::Error CommonRestoreChunkProcessor::ProcessChunk(std::uint8_t id, std::unique_ptr<i_file>& chunk,
                                                        const RestoreRequest& request) {
    RestoreTarget& target = *target_;
    switch (id) {
        case BackupChunks::kAttributes: {
            unsigned char bytes[4];
            Common::Error error = ReadExactly(*chunk, bytes, sizeof bytes);
            if (!error.IsEmpty()) return error;
            attributes_ = Common::GetLe32(bytes);
            // A failure stays in the target and ends the restore before the next chunk.
            if ((attributes_ & kDirectoryAttribute) != 0) target.MayCreateDirectory();
            return Common::EmptyError();
        }
        case BackupChunks::kWindowsStream:
        case BackupChunks::kContents:
            return ProcessContents(id, chunk, request);
        case BackupChunks::kReserved:
            // A reserved chunk is skipped once the entry exists; when it comes before anything has
            // created the entry, the restore fails with a not-supported error.
            if (target.kind != RestoreTarget::kNothing) return Common::EmptyError();
            return target.SetError(
                MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
        case BackupChunks::kTimes: {
            // With kIgnoreTimes the chunk is not read at all.
            if ((request.flags & RestoreFlags::kIgnoreTimes) != 0) return Common::EmptyError();
            unsigned char bytes[16];
            Common::Error error = ReadExactly(*chunk, bytes, sizeof bytes);
            if (!error.IsEmpty()) return error;
            modificationTime_ = Common::GetLe64(bytes);
            creationTime_ = Common::GetLe64(bytes + 8);
            return Common::EmptyError();
        }
        case BackupChunks::kUnixInfo:
            return ProcessUnixInfo(*chunk);
        // Every other id, including the extended-attribute and inode-flags chunks, is ignored.
        default:
            return Common::EmptyError();
    }
}

Common::Error CommonRestoreChunkProcessor::ProcessContents(std::uint8_t id, std::unique_ptr<i_file>& chunk,
                                                           const RestoreRequest& request) {
    RestoreTarget& target = *target_;
    // Contents before any type information create a regular file; when that creation fails,
    // nothing is read and the failure stays in the target.
    if (target.kind == RestoreTarget::kNothing && !target.MayCreateFile()) return Common::EmptyError();
    // Contents of an entry that is no regular file are not read.
    if (target.FileTarget == nullptr) return Common::EmptyError();
    if (id == BackupChunks::kContents) {
        // The int64 maximum as limit lets the whole chunk be copied.
        target.error = RestorePlainStream(*chunk, *target.FileTarget, std::numeric_limits<std::int64_t>::max(),
                                          request.callback);
    } else {
        // The chunk is moved here, leaving the caller's pointer null, and is destroyed at the end
        // of this block.
        const std::unique_ptr<i_file> stream = std::move(chunk);
        target.error = RestoreWindowsStream(*this, *stream, *target.FileTarget, request.callback);
    }
    // The failure stays in target.error, and DoRestore returns it at the top of its next pass.
    if (!target.error.IsEmpty()) return Common::EmptyError();
    // The flush brings any pending write failure to light, and it is taken into the target before
    // the next chunk is read.
    target.FileTarget->Flush();
    target.error = target.FileTarget->TakeLastError();
    return Common::EmptyError();
}

Common::Error CommonRestoreChunkProcessor::ProcessUnixInfo(i_file& chunk) {
    RestoreTarget& target = *target_;
    // The fixed part holds size, type, owner, group and mode, each as a u32.
    unsigned char fixed[UnixInfo::kBaseSize];
    Common::Error error = ReadExactly(chunk, fixed, sizeof fixed);
    if (!error.IsEmpty()) return error;
    const std::uint32_t size = Common::GetLe32(fixed + UnixInfo::kSizeOffset);
    // A size no record can have is damage, and is never used to size a buffer.
    if (size < UnixInfo::kBaseSize || size > UnixInfo::kMaxSize) return target.SetError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCorrupted));
    const std::uint32_t type = Common::GetLe32(fixed + UnixInfo::kTypeOffset);
    unixSize_ = size;
    unixOwner_ = Common::GetLe32(fixed + UnixInfo::kOwnerOffset);
    unixGroup_ = Common::GetLe32(fixed + UnixInfo::kGroupOffset);
    unixMode_ = Common::GetLe32(fixed + UnixInfo::kModeOffset);

    // The bytes after the fixed part: 0 for most types, 8 for a device node (major at 0, minor at
    // 4), and 2 + 2n + 2 for a link of n units.
    const std::uint32_t extraSize = size - UnixInfo::kBaseSize;
    std::vector<unsigned char> extra(extraSize);
    if (extraSize != 0) {
        error = ReadExactly(chunk, extra.data(), extraSize);
        if (!error.IsEmpty()) return error;
    }

    // A failed creation stays in the target and ends the restore before the next chunk.
    switch (type) {
        case EntryTypes::kRegularFile:
        case kAlternateRegularFileType:
            target.MayCreateFile();
            break;
        case EntryTypes::kCharacterDevice:
        case EntryTypes::kBlockDevice:
            // A device record too short to hold both numbers is rejected as corrupted.
            if (extraSize < 8) return target.SetError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCorrupted));
            target.MayCreateDeviceNode(type, unixMode_, Common::GetLe32(extra.data()),
                                       Common::GetLe32(extra.data() + 4));
            break;
        case EntryTypes::kFifo:
        case EntryTypes::kSocket:
            target.MayCreateDeviceNode(type, unixMode_, 0, 0);
            break;
        case EntryTypes::kSymbolicLink: {
            // The text runs to its zero unit, which must lie inside the record;
            // the stored length is not trusted.
            String linkTarget;
            bool terminated = false;
            // at starts at 2 to skip the u16 count, and at + 1 < extraSize keeps both bytes of
            // each unit inside the record. For the target "ab", extraSize is 8: at 2 gives 'a', at
            // 4 gives 'b', and at 6 the zero ends the loop.
            for (std::uint32_t at = 2; at + 1 < extraSize; at += 2) {
                const std::uint16_t unit = Common::GetLe16(extra.data() + at);
                if (unit == 0) {
                    terminated = true;
                    break;
                }
                linkTarget += static_cast<char16_t>(unit);
            }
            if (!terminated) return target.SetError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kCorrupted));
            target.MayCreateSymLink(linkTarget.c_str());
            break;
        }
        case EntryTypes::kDirectory:
            target.MayCreateDirectory();
            break;
        default:
            // An unknown type asserts and then falls back to a regular file, but only when nothing
            // has been created yet.
            SafeAssertFailed("!\"What type is it? You shall create this item.\"", __FILE__, __LINE__);
            if (target.kind == RestoreTarget::kNothing) target.MayCreateFile();
            break;
    }
    return Common::EmptyError();
}

// Windows stream records always fail with a not-supported error.
Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file&, const unsigned char*, BackupCallback*) {
    return MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported);
}

std::uint32_t Ask4SecurityWriting(RestoreTarget& target, const RestoreRequest& request) {
    // Without a callback, the failure is ignored.
    if (request.callback == nullptr) return RestoreAnswers::kIgnore;
    String path;
    auto* readable = dynamic_cast<i_dir*>(&target.dir);
    // When the target's directory is not an i_dir, the path is just the entry's name; otherwise
    // the name is appended directly to the directory's full path.
    if (const char16_t* folder = readable != nullptr ? readable->GetFullPath() : nullptr) path = folder;
    path += target.name;
    Common::Error error = MakeFileError(COMMON_ERROR_SITE, FileErrors::kSecurityError);
    // The question carries a security error whose reason is the failure stored in the target.
    error.SetReason(target.error);
    return request.callback->AskOnError(&error, path.c_str());
}

}  // namespace RestoreHelpers
