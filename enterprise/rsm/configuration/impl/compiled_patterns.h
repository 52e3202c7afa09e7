#pragma once
// The identity patterns one load has compiled. A file of many entries names
// the same vendor, product or revision pattern again and again: each text is
// compiled once and its entries share the compiled form, which counts once
// against the bounds on what a configuration's patterns may take: the memory
// of their compiled forms, and the instructions of the linear-time engine's
// programs, which bound what one lookup through them may take.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf16_string.h"
#include "enterprise/rsm/configuration/impl/device_pattern.h"

namespace Rsm {

class CompiledPatterns {
public:
    // `bound`: the bytes the compiled forms may take together;
    // `instructionBound`: the instructions of the linear-time engine's
    // programs together.
    CompiledPatterns(std::size_t bound, std::size_t instructionBound);
    // The table a configuration file's load fills, with the bounds every
    // load puts on its patterns.
    static CompiledPatterns OfALoad() { return {kLargestCompiledPatterns, kMostLinearInstructions}; }

    // What a load counts for `pattern` when it keeps it: its compiled size,
    // and what the table keeps for it beside that.
    static std::size_t Counted(const CompiledDevicePattern& pattern);

    std::size_t Bound() const { return bound_; }
    std::size_t InstructionBound() const { return instructionBound_; }

    // The compiled form of `text`, compiled now when this load has not met
    // it yet. Throws DevicePatternError when the engine refuses the pattern
    // or when the configuration's compiled patterns would pass one of their
    // bounds with it, saying how many distinct patterns pass the bound and
    // what this one takes of it; what was compiled before stays. Throws
    // std::bad_alloc when memory runs out.
    std::shared_ptr<const CompiledDevicePattern> Get(const String& text);

private:
    void Insert(std::shared_ptr<const CompiledDevicePattern> pattern);

    // An open-addressing table in one block, so that a large load leaves no
    // scattered blocks of its own behind when it ends. It starts at four
    // slots and is kept at most half full, so that it never holds more than
    // four slots for each pattern it keeps.
    std::vector<std::shared_ptr<const CompiledDevicePattern>> slots_;
    const std::size_t bound_;
    const std::size_t instructionBound_;
    std::size_t used_ = 0;
    std::size_t bytes_ = 0;
    std::size_t instructions_ = 0;
    // The distinct non-empty patterns, and those of them the linear-time
    // engine matches: what an administrator can count in the file.
    std::size_t patterns_ = 0;
    std::size_t linearPatterns_ = 0;
};

}  // namespace Rsm
