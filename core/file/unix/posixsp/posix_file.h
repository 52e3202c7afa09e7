#pragma once
// posix_file: the read/write random-access file of the POSIX file layer over one
// descriptor of the descriptor registry. Only posix_dir::Open builds it.
#include <cstdint>

#include "core/common/error.h"
#include "core/include/file/file.h"

class posix_file final : public rio_file {
public:
    // Takes over `descriptor` (from the registry); gives it back on destruction.
    posix_file(int descriptor, bool lockRanges) noexcept;
    ~posix_file() override;

    // Interrupted reads and writes are resumed; only real failures are recorded.
    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override;
    void Write(const void* buffer, std::uint32_t size, std::uint32_t* count) override;
    void Flush() override;
    void Truncate(std::uint64_t size) override;

    std::uint64_t Seek(std::uint64_t position) override;
    std::uint64_t SeekRel(std::int64_t distance) override;
    std::uint64_t SeekEnd(std::int64_t distanceFromEnd) override;

    // With lockRanges false the whole file is already locked since the open and
    // these do nothing.
    void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) override;
    void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) override;
    void Unlock(std::uint64_t offset, std::uint64_t length) override;

    void IOCTL(void* request) override;

private:
    // lseek with `origin`; a failure is recorded and gives 0.
    std::uint64_t Seek(std::int64_t distance, int origin);
    void GetPhysicalSector(void* request);

    int descriptor_;
    bool lockRanges_;
};

// One lock or unlock of a byte range through the descriptor registry. A length of
// 0 reaches to the end of the file however far it grows. Returns the empty error
// on success, else 0x40017 "Failed to lock the file." with the errno.
Common::Error DoLockFileHandle(bool lock, int descriptor, bool exclusive, bool wait,
                               std::uint64_t offset, std::uint64_t length);
