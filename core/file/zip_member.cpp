#include "core/file/zip_member.h"

#include <algorithm>
#include <new>

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace {

constexpr std::uint32_t kInputBufferSize = 32768;
// Deflate cannot expand its input by more than this factor.
constexpr std::uint64_t kLargestDeflateRatio = 1032;

Zip::CentralHeader EntryAt(const zip_file_state& state, std::uint32_t offset) {
    const auto header = Zip::DecodeCentralHeader(state.Directory(), offset);
    return header ? *header : Zip::CentralHeader{};
}

}  // namespace

file_in_zip::file_in_zip(std::shared_ptr<zip_file_state> sharedState, std::uint32_t entryOffset)
    : state(std::move(sharedState)),
      entry(EntryAt(*state, entryOffset)),
      header_position(entry.localHeaderOffset + state->base_offset),
      size(entry.uncompressedSize) {
    ReadLocalHeader();
    if (HasFailed()) return;
    if (entry.method == Zip::kMethodDeflated) {
        stream.reset(new (std::nothrow) z_stream{});
        input_buffer.reset(new (std::nothrow) unsigned char[kInputBufferSize]);
        if (!stream || !input_buffer || inflateInit2(stream.get(), -MAX_WBITS) != Z_OK) {
            // Without an initialised stream the destructor must not end it.
            stream.reset();
            SetLastError(
                MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotEnoughMemory));
            return;
        }
    }
    crc = 0;
    compressed_left = entry.compressedSize;
    uncompressed_left = entry.uncompressedSize;
}

file_in_zip::~file_in_zip() {
    if (stream) inflateEnd(stream.get());
}

void file_in_zip::RecordArchiveReadError(const Common::ErrorSite& site) {
    Common::Error error = MakeFileError(site, FileErrors::kReadError);
    // Taken out of the shared archive file so that other members can go on reading it.
    error.SetReason(state->archive->TakeLastError());
    SetLastError(error);
}

void file_in_zip::ReadLocalHeader() {
    MutexLock lock(state->mutex);
    // Only stored (0) and deflated (8) data can be read.
    if ((entry.method & ~Zip::kMethodDeflated) != 0) {
        SetLastError(
            MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
        return;
    }
    ri_file& archive = *state->archive;
    unsigned char bytes[Zip::kLocalHeaderSize];
    archive.Seek(header_position);
    ::Read(archive, bytes, sizeof bytes);
    if (archive.HasFailed()) {
        RecordArchiveReadError(ZIP_ERROR_SITE);
        return;
    }
    const auto local = Zip::DecodeLocalHeader(Zip::ByteSpan(bytes, sizeof bytes));
    if (!local || !Zip::LocalHeaderMatches(*local, entry)) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted));
        return;
    }
    position = header_position + Zip::kLocalHeaderSize + local->nameLength + local->extraLength;
    // Readers size their buffers by the declared size before the first byte
    // comes, so a size that the member's data cannot deliver is refused here:
    // the data must lie before the central directory, and the declared size
    // must not exceed what that data can expand to.
    const std::uint64_t dataEnd = state->base_offset + state->directory_offset;
    const std::uint64_t deliverable = entry.method == Zip::kMethodDeflated
                                          ? entry.compressedSize * kLargestDeflateRatio
                                          : entry.compressedSize;
    if (position > dataEnd || dataEnd - position < entry.compressedSize ||
        entry.uncompressedSize > deliverable) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted));
    }
}

std::uint32_t file_in_zip::ReadDeflated(unsigned char* buffer, std::uint32_t wanted) {
    ri_file& archive = *state->archive;
    stream->next_out = buffer;
    stream->avail_out = wanted;
    for (;;) {
        if (stream->avail_in == 0 && compressed_left != 0) {
            std::uint32_t count = 0;
            archive.Seek(position);
            archive.Read(input_buffer.get(), std::min(compressed_left, kInputBufferSize), &count);
            if (archive.HasFailed()) {
                RecordArchiveReadError(ZIP_ERROR_SITE_IN("Read"));
                break;
            }
            compressed_left -= count;
            position += count;
            stream->next_in = input_buffer.get();
            stream->avail_in = count;
        }
        // Anything but Z_OK ends this read: the end of the stream, data that zlib
        // rejects, or input that ran out; a read that delivers nothing then
        // reports the member as corrupted.
        if (inflate(stream.get(), Z_SYNC_FLUSH) != Z_OK || stream->avail_out == 0) break;
    }
    return wanted - stream->avail_out;
}

std::uint32_t file_in_zip::ReadStored(unsigned char* buffer, std::uint32_t wanted) {
    ri_file& archive = *state->archive;
    std::uint32_t count = 0;
    archive.Seek(position);
    archive.Read(buffer, std::min(wanted, compressed_left), &count);
    if (archive.HasFailed()) {
        RecordArchiveReadError(ZIP_ERROR_SITE_IN("Read"));
        return 0;
    }
    position += count;
    compressed_left -= count;
    return count;
}

void file_in_zip::Read(void* buffer, std::uint32_t wanted, std::uint32_t* count) {
    MutexLock lock(state->mutex);
    *count = 0;
    if (wanted == 0 || HasFailed()) return;
    if (uncompressed_left == 0) {
        if (crc != entry.crc32) {
            SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted));
        }
        return;
    }
    wanted = std::min(wanted, uncompressed_left);
    auto* bytes = static_cast<unsigned char*>(buffer);
    const std::uint32_t delivered =
        stream ? ReadDeflated(bytes, wanted) : ReadStored(bytes, wanted);
    uncompressed_left -= delivered;
    if (delivered != 0) crc = static_cast<std::uint32_t>(::crc32(crc, bytes, delivered));
    // A short count without error tells the caller that the data has ended, so
    // data that ends before the member's size is an error at once. So is a CRC
    // that does not match once the last byte is out: a reader that stops after
    // exactly Size bytes still learns that the data is damaged.
    const bool endedEarly = delivered < wanted;
    const bool damaged = uncompressed_left == 0 && crc != entry.crc32;
    if ((endedEarly || damaged) && !HasFailed()) {
        SetLastError(MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted));
    }
    *count = delivered;
}

void file_in_zip::Rewind() {
    if (HasFailed()) return;
    SetLastError(
        MakeFileError(ZIP_ERROR_SITE, FileErrors::kNotSupported));
}
