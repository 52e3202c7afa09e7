#pragma once
// A fresh directory below the system's temporary folder, removed with its
// contents when the object goes, and whole-file helpers for what tests put in it.
#include <string>

namespace TestSupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes `content` to `path`, replacing the file; fails the test on error.
void WriteWholeFile(const std::string& path, const std::string& content);
// The whole content of `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace TestSupport
