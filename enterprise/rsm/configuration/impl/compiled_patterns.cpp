#include "enterprise/rsm/configuration/impl/compiled_patterns.h"

#include <functional>
#include <utility>

#include "enterprise/rsm/configuration/impl/allocated_size.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace Rsm {
namespace {

// The table starts small and grows when half full: after it doubles it holds
// four slots for each pattern, and never more.
constexpr std::size_t kFirstSlots = 4;
constexpr std::size_t kMostSlotsPerPattern = 4;
// A pattern kept is held in one block with its reference counts; the counts
// and the pointer to the functions that free it take less than four pointers
// with their alignment.
constexpr std::size_t kSharedBlock = sizeof(CompiledDevicePattern) + 4 * sizeof(void*);

// A count with its thousands apart, as an administrator reads it.
std::string Grouped(std::size_t count) {
    const std::string digits = std::to_string(count);
    std::string grouped;
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at > 0 && (digits.size() - at) % 3 == 0) grouped += ',';
        grouped += digits[at];
    }
    return grouped;
}

// The bound in mebibytes where it is whole ones, and each share in bytes, so
// that the shares of the patterns a file holds add up to what it takes.
std::string Bytes(std::size_t bytes) {
    constexpr std::size_t kMiB = 1024 * 1024;
    const std::string exact = Grouped(bytes) + " bytes";
    if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB (" + exact + ")";
    return exact;
}

std::string DistinctPatterns(std::size_t count, const std::string& which) {
    return Grouped(count) + (count == 1 ? " distinct pattern" : " distinct patterns") + which;
}

// The refusal in what an administrator can count and change: the patterns of
// the file that pass the bound, what the refused one takes of it, and what
// would bring the file under it.
DevicePatternError BoundPassed(const std::string& patterns, const std::string& bound, const std::string& share) {
    return DevicePatternError("Up to and with this one, the file holds " + patterns +
                              ", which together take more than the " + bound + "; this one takes " + share +
                              ". Fewer distinct patterns, or shorter ones with smaller repetition counts, would "
                              "bring the file under that bound.");
}

}  // namespace

CompiledPatterns::CompiledPatterns(std::size_t bound, std::size_t instructionBound)
    : bound_(bound), instructionBound_(instructionBound) {}

std::size_t CompiledPatterns::Counted(const CompiledDevicePattern& pattern) {
    using Slot = std::shared_ptr<const CompiledDevicePattern>;
    return pattern.CompiledSize() + AllocatedSize(kSharedBlock) + AllocatedSize(kMostSlotsPerPattern * sizeof(Slot));
}

std::shared_ptr<const CompiledDevicePattern> CompiledPatterns::Get(const String& text) {
    const std::size_t hash = std::hash<String>{}(text);
    if (!slots_.empty()) {
        for (std::size_t at = hash % slots_.size(); slots_[at]; at = (at + 1) % slots_.size())
            if (slots_[at]->Text() == text) return slots_[at];
    }
    auto pattern = std::make_shared<const CompiledDevicePattern>(text);
    const std::size_t size = Counted(*pattern);
    const std::size_t program = pattern->LinearInstructions();
    const std::size_t patterns = patterns_ + (pattern->CompiledSize() > 0 ? 1 : 0);
    const std::size_t linearPatterns = linearPatterns_ + (program > 0 ? 1 : 0);
    if (bytes_ + size > bound_)
        throw BoundPassed(DistinctPatterns(patterns, ""), Bytes(bound_) + " their compiled forms may take",
                          Bytes(size));
    if (instructions_ + program > instructionBound_)
        throw BoundPassed(DistinctPatterns(linearPatterns, " matched in linear time"),
                          Grouped(instructionBound_) + " instructions their programs may take",
                          Grouped(program) + " of them");
    bytes_ += size;
    instructions_ += program;
    patterns_ = patterns;
    linearPatterns_ = linearPatterns;
    // Kept at most half full, so that a search ends at an empty slot soon.
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<std::shared_ptr<const CompiledDevicePattern>> old(slots_.empty() ? kFirstSlots : 2 * slots_.size());
        old.swap(slots_);
        for (auto& kept : old)
            if (kept) Insert(std::move(kept));
    }
    Insert(pattern);
    ++used_;
    return pattern;
}

void CompiledPatterns::Insert(std::shared_ptr<const CompiledDevicePattern> pattern) {
    std::size_t at = std::hash<String>{}(pattern->Text()) % slots_.size();
    while (slots_[at]) at = (at + 1) % slots_.size();
    slots_[at] = std::move(pattern);
}

}  // namespace Rsm
