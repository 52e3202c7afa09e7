#pragma once
// Runs another program for a test and collects what it wrote.
#include <string>
#include <vector>

namespace TestSupport {

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string output;  // standard output
};

// Runs `argv` (argv[0] is looked up in PATH when it has no slash) in `workDir`
// (empty: the current folder) with `input` as its whole standard input.
// Standard error is dropped unless `keepStderr`, which adds it to the output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& workDir = {},
                         const std::string& input = {}, bool keepStderr = false);

// A fresh folder under /tmp, removed with everything in it by the destructor.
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

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace TestSupport
