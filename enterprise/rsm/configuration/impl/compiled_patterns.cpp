#include "enterprise/rsm/configuration/impl/compiled_patterns.h"

#include <functional>
#include <utility>

#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace Rsm {

CompiledPatterns::CompiledPatterns(std::size_t bound, std::size_t instructionBound)
    : bound_(bound), instructionBound_(instructionBound) {}

std::shared_ptr<const CompiledDevicePattern> CompiledPatterns::Get(const String& text) {
    const std::size_t hash = std::hash<String>{}(text);
    if (!slots_.empty()) {
        for (std::size_t at = hash % slots_.size(); slots_[at]; at = (at + 1) % slots_.size())
            if (slots_[at]->Text() == text) return slots_[at];
    }
    auto pattern = std::make_shared<const CompiledDevicePattern>(text);
    bytes_ += pattern->CompiledSize();
    if (bytes_ > bound_)
        throw DevicePatternError("The patterns of the configuration take more than " + std::to_string(bound_ / 1024) +
                                 " KiB once compiled.");
    instructions_ += pattern->LinearInstructions();
    if (instructions_ > instructionBound_)
        throw DevicePatternError("The patterns of the configuration take more than " +
                                 std::to_string(instructionBound_) + " instructions of the linear-time engine.");
    // Kept at most half full, so that a search ends at an empty slot soon.
    if (2 * (used_ + 1) > slots_.size()) {
        std::vector<std::shared_ptr<const CompiledDevicePattern>> old(slots_.empty() ? 64 : 2 * slots_.size());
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
