#pragma once
// Identity patterns are written in the file's ECMAScript-like syntax, which
// the backtracking engine reads with the file's options. Most of them need
// nothing that only a backtracking matcher can do; those are matched by the
// linear-time engine, whose syntax and defaults differ in details (what `\s`
// and `.` take, which escapes exist, how case folding reaches class escapes).
// The translation reads such a pattern item by item and writes each item as
// an exact equivalent in the linear-time engine's syntax, so that both
// engines give one answer for every value.
#include <optional>
#include <string>
#include <string_view>

namespace Rsm {

// The pattern, in UTF-8, written for the linear-time engine, to be matched
// case-insensitively against the whole value in UTF-8. Nullopt when the
// pattern holds anything the translation does not read (back-references,
// lookarounds, atomic groups, possessive repetitions, option settings,
// quoted text, verbs, properties, a brace that begins no repetition, ...):
// the backtracking matcher matches those. `pattern` is one the backtracking
// engine has compiled with the file's options, so it is well formed.
std::optional<std::string> LinearPatternText(std::string_view pattern);

}  // namespace Rsm
