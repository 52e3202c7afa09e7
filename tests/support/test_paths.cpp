/*
 * Returns the source and build roots compiled in as QUORVEX_SOURCE_DIR and QUORVEX_BINARY_DIR.
 */
#include "support/test_paths.h"

namespace TestPaths {
std::string SourceDir() { return QUORVEX_SOURCE_DIR; }
std::string BinaryDir() { return QUORVEX_BINARY_DIR; }
}  // namespace TestPaths
