// A tape's bytes in memory: a benchmark's store, which costs what copying
// the bytes costs and nothing of a file system or page cache.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "tape_block_store.h"

namespace Emulator {
namespace tape_memory_store {

constexpr std::uint64_t kChunkBytes = std::uint64_t{1} << 20;

class MemoryBlockStore : public TapeBlockStore {
public:
    void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const std::size_t index = ChunkIndex(offset);
            if (index >= chunks_.size()) chunks_.resize(index + 1);
            if (!chunks_[index]) chunks_[index] = std::make_unique<std::uint8_t[]>(kChunkBytes);  // zeroed
            const std::size_t at = ChunkOffset(offset);
            const std::size_t count = std::min<std::size_t>(bytes.size(), kChunkBytes - at);
            std::memcpy(chunks_[index].get() + at, bytes.data(), count);
            bytes = bytes.subspan(count);
            offset += count;
        }
    }

    void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const std::size_t index = ChunkIndex(offset);
            const std::size_t at = ChunkOffset(offset);
            const std::size_t count = std::min<std::size_t>(bytes.size(), kChunkBytes - at);
            // A chunk never written reads as zeros.
            if (index < chunks_.size() && chunks_[index])
                std::memcpy(bytes.data(), chunks_[index].get() + at, count);
            else
                std::memset(bytes.data(), 0, count);
            bytes = bytes.subspan(count);
            offset += count;
        }
    }

    void Truncate(std::uint64_t size) override {
        const std::size_t kept = ChunkIndex(size) + (ChunkOffset(size) != 0 ? 1 : 0);
        if (kept < chunks_.size()) chunks_.resize(kept);
        // The bytes after the end in the last chunk read as zeros when the tape grows again.
        if (ChunkOffset(size) != 0 && kept - 1 < chunks_.size() && chunks_[kept - 1])
            std::memset(chunks_[kept - 1].get() + ChunkOffset(size), 0, kChunkBytes - ChunkOffset(size));
    }

    void Flush() override {}
    std::uint64_t HeldBytes() override { return std::uint64_t{chunks_.size()} * kChunkBytes; }

private:
    static std::size_t ChunkIndex(std::uint64_t offset) { return static_cast<std::size_t>(offset / kChunkBytes); }
    static std::size_t ChunkOffset(std::uint64_t offset) { return static_cast<std::size_t>(offset % kChunkBytes); }

    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
};

}  // namespace tape_memory_store

std::unique_ptr<TapeBlockStore> MakeMemoryBlockStore() {
    return std::make_unique<tape_memory_store::MemoryBlockStore>();
}

}  // namespace Emulator
