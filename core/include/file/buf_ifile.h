#pragma once
// buf_ifile<char>: a random-access input file over a block of bytes in memory.
// Users build it on the stack over a block they hold (a tape block, a resource)
// to parse headers and records through the file interfaces.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/include/file/file.h"

template <typename Unit>
class buf_ifile;

template <>
class buf_ifile<char> : public ri_file {
public:
    // `data` must stay valid while the object lives. `owned`, when given, is an
    // array the object takes over and releases (it normally is `data` itself).
    buf_ifile(const char* data, std::uint32_t size, char* owned = nullptr) noexcept
        : owned_(owned), data_(data), size_(size) {}
    ~buf_ifile() override { delete[] owned_; }

    // Never records an error and does not look at an earlier one: the bytes are
    // always there to be read.
    void Read(void* buffer, std::uint32_t size, std::uint32_t* count) override {
        *count = 0;
        if (position_ >= size_) return;
        const std::uint32_t taken = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(size, size_ - position_));
        if (taken != 0) std::memcpy(buffer, data_ + position_, taken);
        position_ += taken;
        *count = taken;
    }

    // No bound check: a position past the end reads 0 bytes.
    std::uint64_t Seek(std::uint64_t position) override { return position_ = position; }
    std::uint64_t SeekRel(std::int64_t distance) override {
        return position_ += static_cast<std::uint64_t>(distance);
    }
    std::uint64_t SeekEnd(std::int64_t distanceFromEnd) override {
        return position_ = size_ + static_cast<std::uint64_t>(distanceFromEnd);
    }

private:
    char* owned_;
    const char* data_;
    std::uint64_t position_ = 0;
    std::uint32_t size_;
};
