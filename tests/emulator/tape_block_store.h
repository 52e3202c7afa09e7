#pragma once
// The bytes of a tape's blocks, kept in a file so that a tape of gigabytes
// costs disk blocks, not memory, and a tape can outlive the process that wrote
// it. The file is sparse and shrinks when the end of data moves back. Each
// block's bytes are copied exactly once on the way in and once on the way out,
// straight between the caller's buffer and the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace Emulator {

class TapeBlockStore {
public:
    // An anonymous file in the temporary folder, gone when the store is.
    TapeBlockStore();
    // A named file, created when missing and kept as it is when present.
    explicit TapeBlockStore(const std::string& path);
    ~TapeBlockStore();
    TapeBlockStore(const TapeBlockStore&) = delete;
    TapeBlockStore& operator=(const TapeBlockStore&) = delete;

    void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) const;
    // Drops every byte from `size` on.
    void Truncate(std::uint64_t size);

private:
    int descriptor_ = -1;
};

}  // namespace Emulator
