/*
 * Creates a unique directory under the system temporary path with mkdtemp and removes it
 * recursively when the object is destroyed. The helpers write and read whole files in binary mode,
 * so bytes pass through unchanged.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace TestSupport {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
    // mkdtemp replaces the trailing Xs in the buffer in place, so pattern ends up holding the
    // created path.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create a temporary directory";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure through ignored instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ignored);
}

void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // Streaming a stream that failed to open copies nothing, which gives the empty result.
    content << in.rdbuf();
    return content.str();
}

}  // namespace TestSupport
