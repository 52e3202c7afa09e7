#pragma once
// The bytes of a tape's blocks, back to back. A tape of gigabytes is kept in a
// file, so that it costs disk blocks, not memory, and can outlive the process
// that wrote it; a benchmark keeps it in memory instead, so that it measures
// the program rather than the page cache of the machine it runs on. Bytes
// never written (a scenario's declared contents) read as zeros, and the store
// shrinks when the end of data moves back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Emulator {

class TapeBlockStore {
public:
    virtual ~TapeBlockStore() = default;

    virtual void Write(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual void Read(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
    // Drops every byte from `size` on.
    virtual void Truncate(std::uint64_t size) = 0;
    // Puts what was written into the file, for another process to read.
    virtual void Flush() = 0;
    // Where the bytes held end: beyond it everything reads as zeros.
    virtual std::uint64_t HeldBytes() = 0;
};

// A file: an anonymous one in the temporary folder, gone with the store, or a
// named one, created when missing and kept as it is when present. Writes that
// continue one another reach the file together, and reads come from a window
// read ahead, so that a command of many small blocks costs a few system calls
// instead of one for each block.
std::unique_ptr<TapeBlockStore> MakeFileBlockStore(const std::string& path = {});
// Memory, in chunks taken as they are written.
std::unique_ptr<TapeBlockStore> MakeMemoryBlockStore();

}  // namespace Emulator
