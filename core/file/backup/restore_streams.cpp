/*
 * Restores a regular file's contents, either as a bounded plain copy or from the records of a
 * Windows backup stream. For the stream, each 20-byte record head is read and offered to the
 * processor first; when it answers not supported, an unnamed data or sparse-block record goes to a
 * WindowsStreamWriter, and any other record is read past, name included. The writer keeps end_ and
 * written_ across records, so sparse blocks must come in rising offset order, gaps are left by
 * seeking, and Finish gives a file that ends in a hole its size. Both paths check the callback for
 * cancelation around each piece of at most 16384 bytes and report every piece written.
 */
#include "core/file/backup/restore_streams.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/common/message_ids.h"
#include "core/common/little_endian.h"
#include "core/file/backup/backup_error.h"
#include "core/file/backup/restore_chunk_processor.h"
#include "core/include/file/file_error_kinds.h"

#define BACKUP_STREAM_SITE BACKUP_ERROR_SITE("RestoreWindowsStream")

namespace {

// Bounds every single read and write, so a piece always fits the 32-bit sizes that Read and Write
// take.
constexpr std::uint32_t kPieceSize = 16384;
// Upper bound for the offset-plus-length checks, so that end_ and the skip sizes stay
// representable in int64.
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::int64_t>::max();

// A null callback never cancels.
bool IsCanceled(BackupCallback* callback) { return callback != nullptr && callback->IsCanceled(); }

// One stream of the Windows format being written into the target.
class WindowsStreamWriter {
public:
    // The buffer is allocated once here and reused by CopyPieces and Skip.
    WindowsStreamWriter(i_file& source, ro_file& target, BackupCallback* callback)
        : source_(source), target_(target), callback_(callback), buffer_(kPieceSize) {}

    // A data or sparse-block record whose head is `head`.
    Common::Error WriteRecord(const unsigned char* head);
    // Reads past `bytes` bytes of the source.
    Common::Error Skip(std::int64_t bytes);
    // Sets the size of a file that ends in a hole.
    Common::Error Finish();

private:
    Common::Error CopyPieces(std::int64_t bytes);

    i_file& source_;
    ro_file& target_;
    BackupCallback* callback_;
    std::vector<unsigned char> buffer_;
    std::int64_t end_ = 0;      // the end of the contents described so far
    std::int64_t written_ = 0;  // the target's write position
};

// A data record has offset 0 and all of its data as contents. A sparse block starts with an 8-byte
// offset, and the rest is contents. For example, with end_ and written_ at 4096, a block of size
// 4104 at offset 65536 gives remaining 4096 and end_ 69632; the target seeks 61440 ahead, 4096
// bytes are copied, and written_ becomes 69632.
Common::Error WindowsStreamWriter::WriteRecord(const unsigned char* head) {
    const auto dataSize = static_cast<std::int64_t>(Common::GetLe64(head + WindowsStream::kDataSizeOffset));
    std::int64_t offset = 0;
    std::int64_t remaining = dataSize;
    if (Common::GetLe32(head + WindowsStream::kIdOffset) == WindowsStream::kDataId) {
        // Plain data can only describe the whole file from its start.
        if (end_ > 0) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCorrupted);
    } else {
        // Fewer than 8 bytes cannot hold the offset.
        if (dataSize < 8) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCorrupted);
        unsigned char offsetBytes[8];
        Read(source_, offsetBytes, sizeof offsetBytes);
        if (source_.HasFailed()) return source_.TakeLastError();
        offset = static_cast<std::int64_t>(Common::GetLe64(offsetBytes));
        remaining = dataSize - 8;
        // A block starting before the end of what came before overlaps it or is out of order.
        if (offset < end_) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCorrupted);
    }
    // A size above the int64 range turns negative in the cast and is caught here. The second test
    // keeps offset plus remaining from overflowing.
    if (remaining < 0 || remaining > kMaxOffset - offset) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCorrupted);
    end_ = offset + remaining;
    // An empty block still moves end_, so Finish later extends the file to that offset.
    if (remaining == 0) return Common::EmptyError();
    // The target's position always equals written_, so the relative seek lands exactly on offset.
    if (written_ < offset) {
        // The gap stays a hole.
        target_.SeekRel(offset - written_);
        if (target_.HasFailed()) return target_.TakeLastError();
    }
    Common::Error error = CopyPieces(remaining);
    if (!error.IsEmpty()) return error;
    // Only after a full copy does written_ advance; on an error it keeps the old position.
    written_ = end_;
    return Common::EmptyError();
}

// Copies at the target's current position in pieces, e.g. 40000 bytes as 16384, 16384 and 7232.
// Cancelation is checked both before the read and before the write, so a cancel during a slow read
// stops before anything more is written.
Common::Error WindowsStreamWriter::CopyPieces(std::int64_t bytes) {
    while (bytes > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, kPieceSize));
        if (IsCanceled(callback_)) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCanceled);
        Read(source_, buffer_.data(), piece);
        if (source_.HasFailed()) return source_.TakeLastError();
        if (IsCanceled(callback_)) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCanceled);
        Write(target_, buffer_.data(), piece);
        if (target_.HasFailed()) return target_.TakeLastError();
        if (callback_ != nullptr) callback_->OnProgress(piece);
        bytes -= piece;
    }
    return Common::EmptyError();
}

// Reads through the buffer and discards it, checking for cancelation but reporting no progress,
// since nothing is written.
Common::Error WindowsStreamWriter::Skip(std::int64_t bytes) {
    while (bytes > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::int64_t>(bytes, kPieceSize));
        if (IsCanceled(callback_)) return MakeFileError(BACKUP_STREAM_SITE, FileErrors::kCanceled);
        Read(source_, buffer_.data(), piece);
        if (source_.HasFailed()) return source_.TakeLastError();
        bytes -= piece;
    }
    return Common::EmptyError();
}

// If written_ is 4096 and end_ is 12288, it seeks 8191 ahead and writes one zero at 12287, which
// makes the size 12288.
Common::Error WindowsStreamWriter::Finish() {
    if (written_ >= end_) return Common::EmptyError();
    // A last zero byte gives the file its size and leaves the rest a hole.
    target_.SeekRel(end_ - written_ - 1);
    if (target_.HasFailed()) return target_.TakeLastError();
    const unsigned char zero = 0;
    Write(target_, &zero, 1);
    if (target_.HasFailed()) return target_.TakeLastError();
    return Common::EmptyError();
}

}  // namespace

// Short reads are accepted and copied as they come. A limit of 0 or less copies nothing, and
// progress counts the bytes actually read.
Common::Error RestorePlainStream(i_file& source, o_file& target, std::int64_t limit, BackupCallback* callback) {
    std::vector<unsigned char> buffer(kPieceSize);
    std::int64_t done = 0;
    while (done < limit) {
        if (IsCanceled(callback)) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCanceled);
        const auto wanted = static_cast<std::uint32_t>(std::min<std::int64_t>(limit - done, kPieceSize));
        std::uint32_t got = 0;
        source.Read(buffer.data(), wanted, &got);
        if (source.HasFailed()) return source.TakeLastError();
        // A source that ends before the limit is a success, not an error.
        if (got == 0) return Common::EmptyError();
        if (IsCanceled(callback)) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCanceled);
        Write(target, buffer.data(), got);
        if (target.HasFailed()) return target.TakeLastError();
        done += got;
        if (callback != nullptr) callback->OnProgress(got);
    }
    return Common::EmptyError();
}

Common::Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor, i_file& source,
                                   ro_file& target, BackupCallback* callback) {
    WindowsStreamWriter writer(source, target, callback);
    for (;;) {
        unsigned char head[WindowsStream::kHeadSize];
        std::uint32_t got = 0;
        source.Read(head, sizeof head, &got);
        if (source.HasFailed()) return source.TakeLastError();
        // A clean end is only possible between records, and that is where the trailing hole gets
        // its size.
        if (got == 0) return writer.Finish();
        // A partial head means the stream was cut inside a record.
        if (got != sizeof head) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kEndOfFile);

        // Success means the processor read the record's name and data itself, so the next head
        // follows directly.
        Common::Error error = processor.ProcessWinntStream(source, head, callback);
        if (error.IsEmpty()) continue;
        if (error.Kind() != FileErrors::kNotSupported) return error;

        const std::uint32_t id = Common::GetLe32(head + WindowsStream::kIdOffset);
        const std::uint32_t nameSize = Common::GetLe32(head + WindowsStream::kNameSizeOffset);
        const auto dataSize = static_cast<std::int64_t>(Common::GetLe64(head + WindowsStream::kDataSizeOffset));
        // Only unnamed data and sparse-block records make up the file's contents.
        if (nameSize == 0 && (id == WindowsStream::kDataId || id == WindowsStream::kSparseBlockId)) {
            error = writer.WriteRecord(head);
        } else {
            // A negative size skips nothing; a sum that would overflow is no stream.
            if (dataSize > kMaxOffset - nameSize) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCorrupted);
            error = writer.Skip(dataSize + nameSize);
        }
        if (!error.IsEmpty()) return error;
    }
}
