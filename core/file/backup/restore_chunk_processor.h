#pragma once
// Restore of one directory entry from the chunks of a backup stream: the entry
// is created when a chunk tells what it is, a regular file gets its contents,
// and attributes, times, owner and permissions are applied at the end.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "core/file/backup/backup_stream.h"
#include "core/file/backup/restore_target.h"

namespace RestoreHelpers {

class RestoreChunkProcessor : private Common::NonCopyable {
public:
    virtual ~RestoreChunkProcessor() = default;
    // May take the chunk over (leaving the pointer null); otherwise the caller
    // deletes it.
    virtual Common::Error ProcessChunk(std::uint8_t id, std::unique_ptr<i_file>& chunk,
                                       const RestoreRequest& request) = 0;
    // The chunk loop and the final phase, once.
    virtual Common::Error DoRestore(const RestoreRequest& request) = 0;
    // Offered every record of a Windows backup stream first: success when it
    // read the record's name and data itself, "The operation is not supported."
    // to leave the record to the stream restore.
    virtual Common::Error ProcessWinntStream(i_file& chunk, const unsigned char* head, BackupCallback* callback) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
public:
    // `directory` and `name` must outlive the processor.
    CommonRestoreChunkProcessor(ro_dir& directory, const char16_t* name);

    Common::Error ProcessChunk(std::uint8_t id, std::unique_ptr<i_file>& chunk,
                               const RestoreRequest& request) override;
    Common::Error DoRestore(const RestoreRequest& request) override;
    Common::Error ProcessWinntStream(i_file& chunk, const unsigned char* head, BackupCallback* callback) override;

protected:
    RestoreTarget& Target() noexcept { return *target_; }

private:
    Common::Error ProcessContents(std::uint8_t id, std::unique_ptr<i_file>& chunk, const RestoreRequest& request);
    Common::Error ProcessUnixInfo(i_file& chunk);
    // Reads exactly `size` bytes; the chunk's error goes to the target.
    Common::Error ReadExactly(i_file& chunk, void* buffer, std::uint32_t size);
    // Asks the callback what to do about a failed owner, permission or time.
    Common::Error AskOnFailure(const RestoreRequest& request);

    std::uint64_t modificationTime_ = 0;
    std::uint64_t creationTime_ = 0;
    std::uint32_t attributes_ = kUnknownAttributes;
    // The fixed part of the Unix information record; size 0 until it is read.
    std::uint32_t unixSize_ = 0;
    std::uint32_t unixOwner_ = 0;
    std::uint32_t unixGroup_ = 0;
    std::uint32_t unixMode_ = 0;
    std::unique_ptr<RestoreTarget> target_;
};

// The answer of the request's callback to a failure in `target` (kIgnore when
// there is no callback).
std::uint32_t Ask4SecurityWriting(RestoreTarget& target, const RestoreRequest& request);

}  // namespace RestoreHelpers
