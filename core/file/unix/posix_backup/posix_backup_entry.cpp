// "BKUP" on the POSIX directory: the common chunks of the entry, then its
// extended attributes and inode flags, which only this platform has.
#include <fcntl.h>

#include <cstring>
#include <memory>

#include "core/common/little_endian.h"
#include "core/file/backup/common_backup_file.h"
#include "core/file/unix/posix_backup/posix_backup.h"
#include "core/file/unix/posix_backup/posix_xattr.h"
#include "core/file/unix/posixsp/file_name_encoding.h"
#include "core/file/unix/posixsp/posix_dir.h"
#include "core/file/unix/posixsp/posix_file.h"
#include "core/include/file/ioctl.h"

namespace {

// Chunk 7: one record per attribute, each value read straight into its place
// after the record head.
Common::Error BackupExtendedAttributes(const std::string& path, ChunkWriterFactory& writers) {
    Common::Error error;
    std::unique_ptr<ChunkWriter> writer = OpenChunk(writers, BackupChunks::kExtendedAttributes, error);
    if (writer == nullptr) return error;
    for (const std::string& name : GetXattrNameList(path.c_str())) {
        std::uint32_t queriedSize = 0;
        error = GetXattr(path.c_str(), name.c_str(), nullptr, 0, queriedSize);
        if (!error.IsEmpty()) return error;
        const auto nameLength = static_cast<std::uint32_t>(name.size());
        const std::uint32_t headSize = kXattrRecordHeadSize + nameLength + 1;
        std::unique_ptr<raw_data> block = AllocateBlock(*writer, headSize + queriedSize, error);
        if (block == nullptr) return error;
        unsigned char* bytes = block->Bytes();
        // A value that grew since the query fails here.
        std::uint32_t valueSize = 0;
        error = GetXattr(path.c_str(), name.c_str(), bytes + headSize, queriedSize, valueSize);
        if (!error.IsEmpty()) return error;
        Common::PutLe16(bytes, static_cast<std::uint16_t>(nameLength + 1));
        Common::PutLe64(bytes + 2, valueSize);
        std::memcpy(bytes + kXattrRecordHeadSize, name.c_str(), nameLength + 1);
        block->length = headSize + valueSize;
        error = WriteBlock(*writer, block);
        if (!error.IsEmpty()) return error;
    }
    return Common::EmptyError();
}

// The inode flags of the entry, 0 when they cannot be read. Failures here are
// not the backup's: the flags are simply left out.
std::uint32_t ReadInodeFlags(posix_dir& directory, i_dir::iterator& entry, bool self) {
    // Range locks only, so that no whole-file lock is taken.
    std::unique_ptr<ri_file> file(self ? static_cast<ri_file*>(directory.Open(directory.LocalPath(), O_RDONLY, true, 0))
                                       : directory.OpenI(entry.GetName(), true));
    if (file == nullptr) {
        directory.TakeLastError();
        return 0;
    }
    InodeFlagsRequest request{};
    SetIoctlCode(&request, IoctlCodes::kGetInodeFlags);
    file->IOCTL(&request);
    if (file->HasFailed()) {
        file->TakeLastError();
        return 0;
    }
    return request.flags;
}

}  // namespace

Common::Error PosixBackupEntry(posix_dir& directory, const file_identifier* identifier,
                               const BackupRequest& request) {
    Common::Error error = CommonBackupFile(directory, identifier, request);
    if (!error.IsEmpty()) return error;

    std::unique_ptr<i_dir::iterator> entry(identifier != nullptr ? directory.GetIterator(identifier)
                                                                  : directory.GetSelfIterator());
    if (entry == nullptr) return directory.TakeLastError();
    String fullPath = directory.GetFullPath();
    if (identifier != nullptr) fullPath += entry->GetName();
    const std::string path = ToNativeName(fullPath.c_str());

    // The common part has already refused a request without writers.
    error = BackupExtendedAttributes(path, *request.writers);
    if (!error.IsEmpty()) return error;

    const std::uint32_t type = entry->GetType();
    if (type != EntryTypes::kRegularFile && type != EntryTypes::kDirectory) return Common::EmptyError();
    const std::uint32_t flags = ReadInodeFlags(directory, *entry, identifier == nullptr);
    if (flags == 0) return Common::EmptyError();
    std::unique_ptr<ChunkWriter> writer = OpenChunk(*request.writers, BackupChunks::kInodeFlags, error);
    if (writer == nullptr) return error;
    std::unique_ptr<raw_data> block = AllocateBlock(*writer, 4, error);
    if (block == nullptr) return Common::EmptyError();
    Common::PutLe32(block->Bytes(), flags);
    // The flags are a courtesy: how their write ends does not change the result.
    WriteBlock(*writer, block);
    return Common::EmptyError();
}
