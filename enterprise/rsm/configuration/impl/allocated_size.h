#pragma once
// What a block of memory takes as the allocator hands it out, for counting
// what compiled patterns hold.
#include <cstddef>

namespace Rsm {

// The most a block asked for `bytes` may take: glibc rounds a block with its
// header up to a multiple of 16 bytes, and on 64 bits hands out a free block
// up to 16 bytes larger still rather than leave a remainder too small to use.
constexpr std::size_t AllocatedSize(std::size_t bytes) { return bytes + 15 + 16; }

}  // namespace Rsm
