#pragma once
#include <string>

namespace TestPaths {
// Root of the source tree (fixtures live below tests/).
inline std::string SourceDir() { return QUORVEX_SOURCE_DIR; }
// Root of the build tree (generated files, helper programs).
inline std::string BinaryDir() { return QUORVEX_BINARY_DIR; }
}  // namespace TestPaths
