#include "core/file/zip_search.h"

#include <algorithm>
#include <memory>
#include <new>

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace Zip {
namespace {

constexpr std::uint32_t kScanWindow = 1024;
// The end record and a comment of at most 65,535 bytes: the scan goes no further back.
constexpr std::uint64_t kScanLimit = 0xFFED;

Common::Error ReadError(const Common::ErrorSite& site, ri_file& archive) {
    Common::Error error = MakeFileError(site, FileErrors::kReadError);
    error.SetReason(archive.TakeLastError());
    return error;
}

// Reads `size` bytes at `offset` with one plain Read, after checking that they
// lie inside the file: a table that would reach past the end is as damaged as
// one that comes back short, and is refused before memory is set aside for it.
enum class TableRead { Ok, Failed, Short };
struct Table {
    std::unique_ptr<unsigned char[]> bytes;
    std::uint32_t size = 0;
    ByteSpan Span() const { return ByteSpan(bytes.get(), size); }
};
TableRead ReadTableBytes(ri_file& archive, std::uint64_t offset, std::uint64_t size, Table& table) {
    const std::uint64_t fileSize = archive.Size();
    if (archive.HasFailed()) return TableRead::Failed;
    if (offset > fileSize || size > fileSize - offset || size > 0xFFFFFFFFu) {
        return TableRead::Short;
    }
    table.size = static_cast<std::uint32_t>(size);
    table.bytes.reset(new (std::nothrow) unsigned char[table.size]);
    if (!table.bytes) return TableRead::Short;
    archive.Seek(offset);
    std::uint32_t count = 0;
    archive.Read(table.bytes.get(), table.size, &count);
    if (archive.HasFailed()) return TableRead::Failed;
    return count == size ? TableRead::Ok : TableRead::Short;
}

// The same, with a failure reported as the error of the caller's site.
bool ReadTable(ri_file& archive, std::uint64_t offset, std::uint64_t size, Table& table,
               const Common::ErrorSite& site, Common::Error& error) {
    switch (ReadTableBytes(archive, offset, size, table)) {
        case TableRead::Failed:
            error = ReadError(site, archive);
            return false;
        case TableRead::Short:
            error = MakeFileError(site, FileErrors::kCorrupted);
            return false;
        case TableRead::Ok:
            break;
    }
    return true;
}

}  // namespace

std::optional<ElfSection> GetElfZipSection(ri_file& archive, ByteSpan header, ElfClass elfClass,
                                           Common::Error& error) {
    const auto table = DecodeElfSectionTable(header, elfClass);
    if (!table) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return std::nullopt;
    }
    Table sections;
    if (!ReadTable(archive, table->offset, table->ByteSize(), sections, ZIP_ERROR_SITE, error)) {
        return std::nullopt;
    }
    const auto namesSection = DecodeElfSection(sections.Span(), *table, table->namesIndex);
    if (!namesSection) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return std::nullopt;
    }
    Table names;
    if (!ReadTable(archive, namesSection->offset, namesSection->size, names, ZIP_ERROR_SITE, error)) {
        return std::nullopt;
    }
    ElfSection section{};
    if (FindElfSection(sections.Span(), *table, names.Span(), ".zip", section) !=
        ElfSectionSearch::Found) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return std::nullopt;
    }
    return section;
}

std::uint64_t SearchCentralDirInElf(ri_file& archive, Common::Error& error) {
    unsigned char header[kElfIdentificationSize];
    std::uint32_t count = 0;
    archive.Rewind();
    archive.Read(header, sizeof header, &count);
    if (archive.HasFailed()) {
        error = ReadError(ZIP_ERROR_SITE, archive);
        return 0;
    }
    const auto elfClass = DecodeElfIdentification(ByteSpan(header, count));
    if (!elfClass) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return 0;
    }
    const auto section = GetElfZipSection(archive, ByteSpan(header, count), *elfClass, error);
    if (!section) {
        return 0;
    }
    const std::uint64_t fileSize = archive.Size();
    // Both fields come from the file: the end is only trusted once it is known
    // not to have wrapped and to lie inside the file.
    if (section->size > fileSize || section->offset > fileSize - section->size ||
        section->offset + section->size < kEndRecordSize) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return 0;
    }
    const std::uint64_t endPosition = section->offset + section->size - kEndRecordSize;
    unsigned char record[kEndRecordSize];
    archive.Seek(endPosition);
    archive.Read(record, sizeof record, &count);
    if (archive.HasFailed()) {
        error = ReadError(ZIP_ERROR_SITE, archive);
        return 0;
    }
    if (count < kEndRecordSize || !DecodeEndRecord(ByteSpan(record, count))) {
        error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
        return 0;
    }
    error = Common::EmptyError();
    return endPosition;
}

std::uint64_t SearchCentralDir(ri_file& archive, Common::Error& error) {
    const std::uint64_t position = SearchCentralDirInElf(archive, error);
    if (position != 0) {
        return position;
    }
    // The tail scan: the error of the ELF route, if any, is replaced by its outcome.
    const std::uint64_t fileSize = archive.Size();
    std::uint64_t upper = 0;
    std::uint64_t limit = 0;
    if (fileSize > 18) {
        upper = fileSize - 18;
        limit = std::min<std::uint64_t>(fileSize - 19, kScanLimit);
    }
    unsigned char window[kScanWindow];
    std::uint64_t distance = 4;
    while (distance < limit) {
        // Windows overlap by four bytes so that a signature across two is seen.
        distance = std::min<std::uint64_t>(distance + kScanWindow - 4, limit);
        const std::uint64_t start = upper - distance;
        const std::uint32_t length =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(distance, kScanWindow));
        archive.Seek(start);
        Read(archive, window, length);
        if (archive.HasFailed()) {
            error = ReadError(ZIP_ERROR_SITE, archive);
            return 0;
        }
        for (std::uint32_t offset = length - 4 + 1; offset-- > 0;) {
            if (GetLe32(ByteSpan(window, length), offset) == kEndRecordSignature) {
                error = Common::EmptyError();
                return start + offset;
            }
        }
    }
    error = MakeFileError(ZIP_ERROR_SITE, FileErrors::kCorrupted);
    return 0;
}

}  // namespace Zip
