#pragma once
// The file interfaces. Level prefixes: i_ input, o_ output, s sized (the size is
// known and the file can rewind), r random access (positioning and byte-range
// locks), rio_ both directions with random access.
//
// Error contract of every implementation:
//  - Data operations (Read, Write, Flush, Truncate, the lock operations, IOCTL)
//    return at once, with out counts 0, while the object holds an error: a file
//    that failed stays failed until the error is taken out (TakeLastError).
//  - Seek, SeekRel and SeekEnd never test an earlier failure; they move the
//    position even after one.
//  - A failing operation replaces the object's error with its own and returns.
//
// Sizes and counts are 32-bit, positions unsigned 64-bit, distances signed 64-bit.
#include <cstdint>

#include "core/common/file_object.h"
#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

class i_file : public virtual file_object {
public:
    // Places up to `size` bytes in `buffer` and sets `*count` to how many. A count
    // below the size with no error means the end of the data.
    virtual void Read(void* buffer, std::uint32_t size, std::uint32_t* count) = 0;
    ~i_file() override = default;
};

class sized_file : public virtual file_object {
public:
    virtual void Rewind() = 0;
    virtual std::uint64_t Size() = 0;
    ~sized_file() override = default;
};

class raccess_file : public virtual sized_file {
public:
    void Rewind() override { Seek(0); }
    // Asks the end position and goes back to where it was; nothing is tested in
    // between, so a failing implementation returns whatever its SeekEnd gave.
    std::uint64_t Size() override {
        const std::uint64_t position = SeekRel(0);
        const std::uint64_t size = SeekEnd(0);
        Seek(position);
        return size;
    }
    ~raccess_file() override = default;

    virtual std::uint64_t Seek(std::uint64_t position) = 0;
    virtual std::uint64_t SeekRel(std::int64_t distance) = 0;
    virtual std::uint64_t SeekEnd(std::int64_t distanceFromEnd) = 0;
    // A length of 0 means to the end of the file however far it grows.
    virtual void Unlock(std::uint64_t offset, std::uint64_t length) {
        (void)offset;
        (void)length;
        if (HasFailed()) return;
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    }
};

class si_file : public i_file, public virtual sized_file {
public:
    ~si_file() override = default;
};

class ri_file : public si_file, public virtual raccess_file {
public:
    ~ri_file() override = default;
    // `wait` tells whether to wait for a conflicting lock to go.
    virtual void LockShared(std::uint64_t offset, std::uint64_t length, bool wait) {
        (void)offset;
        (void)length;
        (void)wait;
        if (HasFailed()) return;
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    }
};

class o_file : public virtual file_object {
public:
    // Takes up to `size` bytes and sets `*count` to how many. A count below the
    // size with no error means that no more could be written (a full disk, a
    // file-size limit, the memory file's limit).
    virtual void Write(const void* buffer, std::uint32_t size, std::uint32_t* count) = 0;
    virtual void Flush() {}
    ~o_file() override = default;
};

class ro_file : public o_file, public virtual raccess_file {
public:
    virtual void Truncate(std::uint64_t size) = 0;
    virtual void LockExclusive(std::uint64_t offset, std::uint64_t length, bool wait) {
        (void)offset;
        (void)length;
        (void)wait;
        if (HasFailed()) return;
        SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
    }
    ~ro_file() override = default;
};

// One object with both views; its ro_file part lies behind its ri_file part.
class rio_file : public ri_file, public ro_file {
public:
    ~rio_file() override = default;
};

// Exact-length read: one Read of the full size. A short count on a file that has
// not failed becomes 0x40002 "The end of the file has been reached." in the file;
// an earlier or new failure is left as it is. The caller tests the file's error.
inline void Read(i_file& file, void* buffer, std::uint32_t size) {
    std::uint32_t count = 0;
    file.Read(buffer, size, &count);
    if (file.HasFailed()) return;
    if (count != size) {
        file.SetLastError(
            MakeFileError(COMMON_ERROR_SITE, FileErrors::kEndOfFile));
    }
}

// Exact-length write: a short count on a file that has not failed becomes
// 0x40004 "The disk is full." in the file.
inline void Write(o_file& file, const void* buffer, std::uint32_t size) {
    std::uint32_t count = 0;
    file.Write(buffer, size, &count);
    if (file.HasFailed()) return;
    if (count != size) {
        file.SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kDiskFull));
    }
}
