#pragma once
// A random-access read/write file whose content is one growable byte string in
// memory. The report upload stages its bodies in it and lets the transfer
// library pull them through Read.
//
// The content is limited to kMemoryFileLimit bytes unless the creator sets a
// smaller limit (tests do, to reach it cheaply). A write stops at the limit
// without an error and reports the shorter count, so the exact-length Write of
// the file layer turns a write across the limit into "The disk is full.".
#include <cstdint>
#include <memory>

#include "core/include/file/file.h"

namespace Common {

inline constexpr std::uint64_t kMemoryFileLimit = 0x40000000;  // 1 GiB

class MemoryFile : public rio_file {
public:
    ~MemoryFile() override = default;
    // The content in place, or null when it is empty; valid until the next Write
    // or Truncate.
    virtual const char* GetData() const = 0;
    // The most bytes the content may hold.
    virtual std::uint64_t Limit() const = 0;
};

// A new, empty memory file positioned at 0.
std::unique_ptr<MemoryFile> CreateMemoryFile(std::uint64_t limit = kMemoryFileLimit);

}  // namespace Common
