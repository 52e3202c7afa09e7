/*
 * Models a tape as a list of objects (blocks and filemarks) with a head position, while the
 * blocks' bytes lie back to back in a TapeBlockStore at each object's offset. Writing at the head
 * first drops every object past it and truncates the store to match, then appends the new object.
 * Reading takes a block's offset and length from the list. Restore and AppendUnwritten rebuild the
 * list without touching the store, so their blocks read as zeros until written. KeepIn moves the
 * held bytes into a named file.
 */
#include "tape_medium.h"

#include <algorithm>
#include <stdexcept>

namespace Emulator {

TapeMedium::TapeMedium(TapeMediumProperties properties) : properties_(std::move(properties)) {
    // A store path always wins; memory is used only when there is no path and inMemory is set, and
    // otherwise the store is an anonymous file.
    store_ = properties_.storePath.empty() && properties_.inMemory ? MakeMemoryBlockStore()
                                                                   : MakeFileBlockStore(properties_.storePath);
}

const TapeObject* TapeMedium::NextObject() const {
    // Null once the head is past the last object.
    return position_ < objects_.size() ? &objects_[position_] : nullptr;
}

// A position past the end is clamped to the end.
void TapeMedium::MoveTo(std::uint64_t position) { position_ = std::min<std::uint64_t>(position, objects_.size()); }

std::uint64_t TapeMedium::FilemarksBefore(std::uint64_t position) const {
    const auto end = objects_.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(position, objects_.size()));
    return static_cast<std::uint64_t>(std::count_if(objects_.begin(), end, [](const TapeObject& object) {
        return object.kind == TapeObjectKind::Filemark;
    }));
}

std::uint64_t TapeMedium::UsedBytes() const { return UsedBytesBefore(objects_.size()); }

bool TapeMedium::InEarlyWarningZone() const {
    // With capacity 1000 and early warning 100, the zone starts after 900 used bytes. An early
    // warning at or above capacity puts every written byte in the zone.
    const std::uint64_t warning = properties_.capacityBytes > properties_.earlyWarningBytes
                                      ? properties_.capacityBytes - properties_.earlyWarningBytes
                                      : 0;
    return UsedBytesBefore(position_) > warning;
}

// Blocks are stored back to back, so the last block before a position ends
// where the data before it ends.
std::uint64_t TapeMedium::UsedBytesBefore(std::uint64_t position) const {
    // Scans back past filemarks. For block(0,10), filemark, block(10,5), position 2 gives 10 and
    // position 3 gives 15.
    for (std::uint64_t i = position; i > 0; --i) {
        const TapeObject& object = objects_[i - 1];
        if (object.kind == TapeObjectKind::Block) return object.offset + object.length;
    }
    return 0;
}

TapeMedium::WriteOutcome TapeMedium::Record(TapeObject object, std::span<const std::uint8_t> bytes) {
    const std::uint64_t start = UsedBytesBefore(position_);
    // Checked before erasing, so a refused write leaves the objects past the head in place. With
    // capacity 100, 90 bytes used and 20 to write, this returns NoSpace.
    if (start + bytes.size() > properties_.capacityBytes) return WriteOutcome::NoSpace;
    EraseFromHead();
    object.offset = start;
    if (!bytes.empty()) store_->Write(start, bytes);
    objects_.push_back(object);
    ++position_;
    // Tested after advancing, so the new block's bytes count.
    return InEarlyWarningZone() ? WriteOutcome::WrittenInEarlyWarning : WriteOutcome::Written;
}

TapeMedium::WriteOutcome TapeMedium::WriteBlock(std::span<const std::uint8_t> bytes) {
    return Record({TapeObjectKind::Block, static_cast<std::uint32_t>(bytes.size()), 0}, bytes);
}

TapeMedium::WriteOutcome TapeMedium::WriteFilemark() { return Record({TapeObjectKind::Filemark, 0, 0}, {}); }

void TapeMedium::EraseFromHead() {
    if (position_ == objects_.size()) return;
    // UsedBytes now ends at the last block that is left.
    objects_.resize(position_);
    store_->Truncate(UsedBytes());
}

std::uint32_t TapeMedium::ReadBlock(std::uint64_t position, std::span<std::uint8_t> out) const {
    const TapeObject& object = objects_.at(position);
    if (object.kind != TapeObjectKind::Block) throw std::logic_error("reading a filemark as a block");
    // A block longer than `out` is cut to its size; the count read is returned.
    const std::uint32_t count = static_cast<std::uint32_t>(std::min<std::uint64_t>(object.length, out.size()));
    store_->Read(object.offset, out.first(count));
    return count;
}

void TapeMedium::KeepIn(const std::string& storePath) {
    std::unique_ptr<TapeBlockStore> kept = MakeFileBlockStore(storePath);
    // Drops what a named file already held.
    kept->Truncate(0);
    const std::uint64_t held = std::min(store_->HeldBytes(), UsedBytes());
    std::vector<std::uint8_t> piece(std::size_t{1} << 20);
    for (std::uint64_t offset = 0; offset < held;) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), held - offset));
        const std::span<std::uint8_t> bytes(piece.data(), count);
        store_->Read(offset, bytes);
        // All-zero pieces are left unwritten; they read as zeros anyway.
        if (std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte != 0; }))
            kept->Write(offset, bytes);
        offset += count;
    }
    kept->Flush();
    store_ = std::move(kept);
    properties_.storePath = storePath;
}

void TapeMedium::Restore(std::vector<TapeObject> objects, std::uint64_t position) {
    // The store is left as it is, so the offsets must match the bytes it holds.
    objects_ = std::move(objects);
    position_ = std::min<std::uint64_t>(position, objects_.size());
}

void TapeMedium::AppendUnwritten(TapeObjectKind kind, std::uint32_t count, std::uint32_t blockBytes) {
    // New blocks continue after the last block; filemarks get length 0 at the current offset.
    std::uint64_t offset = UsedBytes();
    const std::uint32_t length = kind == TapeObjectKind::Block ? blockBytes : 0;
    // Grown geometrically: a tape restored run by run from many short runs
    // would otherwise copy its objects once for every run.
    const std::size_t needed = objects_.size() + count;
    if (needed > objects_.capacity()) objects_.reserve(std::max(needed, 2 * objects_.capacity()));
    for (std::uint32_t i = 0; i < count; ++i) {
        objects_.push_back({kind, length, offset});
        offset += length;
    }
}

}  // namespace Emulator
