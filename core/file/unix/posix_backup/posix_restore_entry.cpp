// "RSTR" on the POSIX directory: the common restore of one entry, plus its
// extended attributes.
#include <linux/limits.h>

#include <cstring>
#include <vector>

#include "core/common/message_ids.h"
#include "core/common/little_endian.h"
#include "core/file/backup/restore_chunk_processor.h"
#include "core/file/unix/posix_backup/posix_backup.h"
#include "core/file/unix/posix_backup/posix_xattr.h"
#include "core/file/unix/posixsp/file_name_encoding.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/include/file/file_error_kinds.h"

namespace {

// Attributes that a file system without that security module refuses; the
// entry is restored without them.
constexpr const char* kSelinuxAttribute = "security.selinux";

class PosixRestoreChunkProcessor final : public RestoreHelpers::CommonRestoreChunkProcessor {
public:
    PosixRestoreChunkProcessor(posix_dir& directory, const char16_t* name)
        : CommonRestoreChunkProcessor(directory, name), name_(name) {
        if (const char16_t* folder = directory.GetFullPath()) dirPath_ = folder;
    }

    Common::Error ProcessChunk(std::uint8_t id, std::unique_ptr<i_file>& chunk,
                               const RestoreRequest& request) override {
        if (dirPath_.empty()) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kReadError);
        Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(id, chunk, request);
        if (!error.IsEmpty() || id != BackupChunks::kExtendedAttributes) return error;
        return RestoreExtendedAttributes(*chunk);
    }

private:
    Common::Error RestoreExtendedAttributes(i_file& chunk);

    String dirPath_;
    String name_;
};

Common::Error PosixRestoreChunkProcessor::RestoreExtendedAttributes(i_file& chunk) {
    const std::string path = ToNativeName((dirPath_ + name_).c_str());
    for (;;) {
        unsigned char head[kXattrRecordHeadSize];
        std::uint32_t got = 0;
        chunk.Read(head, sizeof head, &got);
        if (chunk.HasFailed()) return chunk.TakeLastError();
        if (got == 0) return Common::EmptyError();
        if (got != sizeof head) return MakeFileError(COMMON_ERROR_SITE, FileErrors::kEndOfFile);
        const std::uint16_t nameSize = Common::GetLe16(head);
        const std::uint64_t valueSize = Common::GetLe64(head + 2);
        // No file system takes more; larger sizes are damage and never size a buffer.
        if (nameSize == 0 || nameSize > XATTR_NAME_MAX + 1 || valueSize > XATTR_SIZE_MAX)
            return MakeFileError(COMMON_ERROR_SITE, FileErrors::kCorrupted);

        std::vector<char> name(nameSize + 1u, 0);
        Read(chunk, name.data(), nameSize);
        std::vector<unsigned char> value(static_cast<std::size_t>(valueSize));
        if (!chunk.HasFailed() && valueSize != 0) Read(chunk, value.data(), static_cast<std::uint32_t>(valueSize));
        if (chunk.HasFailed()) return chunk.TakeLastError();

        Common::Error error = SetXattr(path.c_str(), name.data(), value.data(), static_cast<std::uint32_t>(valueSize));
        if (error.IsEmpty()) continue;
        if (error.Kind() == FileErrors::kNotSupported && std::strcmp(name.data(), kSelinuxAttribute) == 0) continue;
        return error;
    }
}

}  // namespace

Common::Error PosixRestoreEntry(posix_dir& directory, const char16_t* name, const RestoreRequest& request) {
    // The name is required: without it there is no entry to make.
    if (name == nullptr || name[0] == 0)
        return MakeFileError(COMMON_ERROR_SITE, FileErrors::kOpenError);
    // The processor's end removes an entry whose restore failed, so the result
    // is taken before it goes.
    PosixRestoreChunkProcessor processor(directory, name);
    return processor.DoRestore(request);
}
