#pragma once
#include <string>

namespace TestPaths {
// Root of the source tree (fixtures live below tests/).
std::string SourceDir();
// Root of the build tree (generated files, helper programs).
std::string BinaryDir();
}  // namespace TestPaths
