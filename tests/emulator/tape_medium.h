#pragma once
// One cartridge's tape: a sequence of recorded objects (blocks and filemarks)
// up to the end of data, the head position between them, and the physical
// limits (capacity, early-warning zone). It knows nothing of SCSI; the drive's
// command handlers turn its answers into status and sense. The cartridge that
// owns it (cartridge.h) says what kind of medium it is and whether it is
// write-protected.
//
// Positions count objects from the beginning of the partition, blocks and
// filemarks alike, as the logical object identifiers of SSC do: position 0 is
// the beginning of the tape, position ObjectCount() is the end of data.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tape_block_store.h"

namespace Emulator {

enum class TapeObjectKind : std::uint8_t { Block, Filemark };

struct TapeObject {
    TapeObjectKind kind = TapeObjectKind::Block;
    std::uint32_t length = 0;  // bytes of a block; 0 for a filemark
    std::uint64_t offset = 0;  // where a block's bytes start in the store
    bool operator==(const TapeObject&) const = default;
};

struct TapeMediumProperties {
    std::uint64_t capacityBytes = 1ull << 30;
    // Writing past capacity minus this many bytes reports early warning.
    std::uint64_t earlyWarningBytes = 1u << 20;
    // A file that outlives the process; when empty, memory if `inMemory`,
    // else an anonymous temporary file.
    std::string storePath;
    bool inMemory = false;
};

class TapeMedium {
public:
    enum class WriteOutcome {
        Written,
        WrittenInEarlyWarning,  // written, and the data now reaches into the early-warning zone
        NoSpace,                // nothing written: the tape is full
    };

    explicit TapeMedium(TapeMediumProperties properties = {});

    const TapeMediumProperties& Properties() const { return properties_; }

    std::uint64_t Position() const { return position_; }
    std::uint64_t ObjectCount() const { return objects_.size(); }
    bool AtBeginning() const { return position_ == 0; }
    bool AtEndOfData() const { return position_ == objects_.size(); }
    // The object just past the head; null at the end of data.
    const TapeObject* NextObject() const;
    const TapeObject& ObjectAt(std::uint64_t position) const { return objects_.at(position); }
    // Moves the head; a position past the end of data stops at the end of data.
    void MoveTo(std::uint64_t position);
    // Filemarks between the beginning and `position`: the logical file identifier.
    std::uint64_t FilemarksBefore(std::uint64_t position) const;
    // Bytes recorded before the end of data, and before `position`.
    std::uint64_t UsedBytes() const;
    std::uint64_t UsedBytesBefore(std::uint64_t position) const;
    // Whether the data before the head reaches into the early-warning zone.
    bool InEarlyWarningZone() const;

    // Writing at the head discards everything after it, as on any tape.
    WriteOutcome WriteBlock(std::span<const std::uint8_t> bytes);
    WriteOutcome WriteFilemark();
    // The end of data moves to the head.
    void EraseFromHead();

    // Copies the first `out.size()` bytes (at most the block's length) of the
    // block at `position` into `out`; returns how many were copied.
    std::uint32_t ReadBlock(std::uint64_t position, std::span<std::uint8_t> out) const;
    // Puts what was written into the store's file (the device does so after
    // every command), so that another process reading the file finds it.
    void Flush() { store_->Flush(); }
    // From now on the tape's bytes are kept in the named file, made anew. Only
    // the bytes the store holds are copied, and runs of zeros are left as
    // holes: a scenario's declared contents cost no disk.
    void KeepIn(const std::string& storePath);

    // For carrying a tape from one process to the next with a named store, and
    // for recording a scenario's contents without writing their bytes (blocks
    // never written read as zeros).
    const std::vector<TapeObject>& Objects() const { return objects_; }
    void Restore(std::vector<TapeObject> objects, std::uint64_t position);
    // Appends blocks or filemarks at the end of data without storing bytes.
    void AppendUnwritten(TapeObjectKind kind, std::uint32_t count, std::uint32_t blockBytes);

private:
    WriteOutcome Record(TapeObject object, std::span<const std::uint8_t> bytes);

    TapeMediumProperties properties_;
    std::vector<TapeObject> objects_;
    std::uint64_t position_ = 0;
    std::unique_ptr<TapeBlockStore> store_;
};

}  // namespace Emulator
