#pragma once
// The listing iterator of the POSIX directory: walks the entries of one folder
// with readdir, "." and ".." left out. It moves forward only; after the last
// entry it holds 0x40002 "The end of the file has been reached." and stays there.
#include <dirent.h>

#include <cstdint>
#include <string>

#include "core/file/unix/posixsp/posix_dir_iterators.h"

class posix_dir_iterator final : public posix_dir::stat_iterator {
public:
    ~posix_dir_iterator() override;

    void Next() override;
    // Answered from the directory entry's own type when the file system gives
    // one, so that a listing with types costs no lstat per entry.
    std::uint32_t GetType() override;
    const char* GetNativeName() override;
    // The status is read again on every call.
    void StatFile() override;

private:
    friend posix_dir_iterator* CreatePosixDirIterator(const std::string&, DIR*);
    posix_dir_iterator(std::string directoryPath, DIR* stream) noexcept;

    std::string directoryPath_;  // with a trailing "/"
    DIR* stream_;
    const dirent* current_ = nullptr;
};

// A new iterator over `stream` (opened on `localPath`, which it takes over),
// standing on the first entry or holding the end-of-file error; null when
// memory runs out (the stream is then still the caller's).
posix_dir_iterator* CreatePosixDirIterator(const std::string& localPath, DIR* stream);
