#pragma once
// A fresh directory below the system's temporary folder, removed with its
// contents when the object goes.
#include <string>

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
std::string ReadWholeFile(const std::string& path);

struct ProcessResult {
    int exitCode = -1;   // when the process exited
    int signal = 0;      // when a signal ended it
    std::string output;  // standard output and standard error together
};
// Runs a shell command line and collects what it printed.
ProcessResult RunCommand(const std::string& commandLine);
// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);
