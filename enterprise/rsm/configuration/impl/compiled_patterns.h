#pragma once
// The identity patterns one load has compiled. A file of many entries names
// the same vendor, product or revision pattern again and again: each text is
// compiled once and its entries share the compiled form, which counts once
// against the bound on what a configuration's patterns may take.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/common/utf16_string.h"

namespace Rsm {

class CompiledDevicePattern;

class CompiledPatterns {
public:
    // `bound`: the bytes the compiled forms may take together.
    explicit CompiledPatterns(std::size_t bound);

    // The compiled form of `text`, compiled now when this load has not met
    // it yet. Throws DevicePatternError when the engine refuses the pattern
    // or when the configuration's compiled patterns pass their bound,
    // std::bad_alloc when memory runs out.
    std::shared_ptr<const CompiledDevicePattern> Get(const String& text);

private:
    void Insert(std::shared_ptr<const CompiledDevicePattern> pattern);

    // An open-addressing table in one block, so that a large load leaves no
    // scattered blocks of its own behind when it ends.
    std::vector<std::shared_ptr<const CompiledDevicePattern>> slots_;
    const std::size_t bound_;
    std::size_t used_ = 0;
    std::size_t bytes_ = 0;
};

}  // namespace Rsm
