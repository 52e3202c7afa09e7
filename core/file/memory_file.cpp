/*
 * Implements MemoryFile with a std::string and a 64-bit position, which may lie past the end.
 * Reads copy from the position up to the end of the content. Writes grow the string up to limit_,
 * zero-filling any gap, and Truncate resizes within the limit. Running out of memory becomes a
 * not-enough-memory error and leaves the content as it was; while HasFailed is true, Read, Write
 * and Truncate do nothing.
 */
#include "core/file/memory_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

namespace Common {
namespace {

class MemoryFileImpl final : public MemoryFile {
public:
    // A larger limit is clamped, so CreateMemoryFile(1 << 40) holds at most kMemoryFileLimit
    // bytes.
    explicit MemoryFileImpl(std::uint64_t limit) : limit_(std::min(limit, kMemoryFileLimit)) {}

    // The count is zeroed first, so every early return reports 0 bytes. With 10 bytes of content,
    // position 8 and size 5, it copies 2 and leaves the position at 10.
    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (HasFailed()) return;
        const std::uint64_t contentSize = content_.size();
        if (size == 0 || position_ >= contentSize) return;
        const auto taken =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, contentSize - position_));
        std::memcpy(buffer, content_.data() + static_cast<std::size_t>(position_), taken);
        position_ += taken;
        *count = taken;
    }

    void Write(const void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (HasFailed()) return;
        // At or past the limit, a write takes 0 bytes without an error; the short count is the
        // only signal.
        if (size == 0 || position_ >= limit_) return;
        // Below the limit, so both ends fit a 32-bit size_t.
        const auto taken =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(size, limit_ - position_));
        const auto start = static_cast<std::size_t>(position_);
        const std::size_t end = start + taken;
        if (end > content_.size()) {
            // Growing first keeps content and position untouched when memory runs
            // out; the bytes between the old end and the position come out zero.
            try {
                content_.resize(end);
            } catch (const std::bad_alloc&) {
                SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
                return;
            }
        }
        std::memcpy(content_.data() + start, buffer, taken);
        position_ += taken;
        *count = taken;
    }

    // Growing fills with zeros. Either way, the position is not moved.
    void Truncate(std::uint64_t size) override {
        if (HasFailed()) return;
        if (size == content_.size()) return;
        if (size > limit_) {
            SetLastError(
                MakeFileError(COMMON_ERROR_SITE, FileErrors::kWriteError));
            return;
        }
        try {
            content_.resize(static_cast<std::size_t>(size));
        } catch (const std::bad_alloc&) {
            SetLastError(
                MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotEnoughMemory));
        }
    }

    // Positioning neither looks at an earlier failure nor bounds the position;
    // reads past the end give 0 bytes and writes there fill the gap with zeros.
    std::uint64_t Seek(std::uint64_t position) override { return position_ = position; }
    // A negative distance moves backward through unsigned wraparound.
    std::uint64_t SeekRel(std::int64_t distance) override {
        return position_ += static_cast<std::uint64_t>(distance);
    }
    std::uint64_t SeekEnd(std::int64_t distanceFromEnd) override {
        return position_ = content_.size() + static_cast<std::uint64_t>(distanceFromEnd);
    }
    std::uint64_t Size() override { return content_.size(); }

    // Returns null for empty content rather than a pointer into an empty string.
    const char* GetData() const override {
        return content_.empty() ? nullptr : content_.data();
    }
    std::uint64_t Limit() const override { return limit_; }

private:
    const std::uint64_t limit_;
    std::string content_;
    // May exceed the content size; Read and Write handle that case.
    std::uint64_t position_ = 0;
};

}  // namespace

std::unique_ptr<MemoryFile> CreateMemoryFile(std::uint64_t limit) {
    return std::make_unique<MemoryFileImpl>(limit);
}

}  // namespace Common
