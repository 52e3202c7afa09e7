#pragma once
// What the linear-time engine keeps for a compiled pattern beside the memory
// it is given for the pattern's program and its matches: its own objects, its
// copies of the text, and the text's parsed form, which it keeps as long as
// the pattern. The load counts it with the pattern, so it must hold for any
// mixture of items the translation writes, not only for the usual ones.
#include <cstddef>
#include <string_view>

namespace Rsm {

// At least the bytes the engine holds beside its memory for `translated`, a
// text LinearPatternText wrote.
std::size_t HeldBesideLinearMemory(std::string_view translated);

}  // namespace Rsm
