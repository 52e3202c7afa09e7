#pragma once
// Iterators of the POSIX directory. stat_iterator answers the attribute queries
// from the current entry's lstat record; self_iterator stands on one entry (a
// directory itself or one named entry) and has no other position.
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "core/file/unix/posixsp/posix_dir.h"

class posix_dir::stat_iterator : public i_dir::iterator {
public:
    ~stat_iterator() override = default;

    file_identifier* GetIdentifier() override;
    const char16_t* GetName() override;
    std::uint64_t GetSize() override;
    std::uint64_t GetAllocatedSize() override;
    std::uint32_t GetType() override;
    std::int64_t GetModificationTime() override;
    std::int64_t GetChangeTime() override;
    std::int64_t GetAccessTime() override;
    std::uint32_t GetUnixMode() override;
    bool IsHidden() override;
    std::uint32_t GetUnixOwner() override;
    std::uint32_t GetUnixGroup() override;
    std::uint32_t GetLinkCount() override;
    std::uint32_t GetDeviceMajor() override;
    std::uint32_t GetDeviceMinor() override;
    std::uint64_t GetInode() override;
    // The target exactly as stored in the link, not resolved.
    const char16_t* GetSymLinkTarget() override;

    // The current entry's name in the locale's encoding, or null.
    virtual const char* GetNativeName() = 0;
    // Brings the status record up to date (or records why it cannot).
    virtual void StatFile() = 0;

protected:
    stat_iterator() = default;

    // lstat of `localPath` into the status record; clears or records the error.
    void DoStat(const std::string& localPath);
    // StatFile, then whether the record may be used.
    bool Refresh();

    String nameCache_;
    String linkTextCache_;
    bool statusValid_ = false;
    struct stat status_ = {};
    std::string entryPath_;  // kept for a symbolic link, to read it
    std::int32_t linkState_ = 0;  // 0 not read, 1 read, -1 unreadable
};

class posix_dir::self_iterator final : public posix_dir::stat_iterator {
public:
    // `name` is the entry's last path component ("/" for the root).
    explicit self_iterator(std::string name) : name_(std::move(name)) {}

    // A self iterator has exactly one position: refused.
    void Next() override;
    const char* GetNativeName() override { return name_.c_str(); }
    // The status is read once, when the iterator is made.
    void StatFile() override;

private:
    friend class posix_dir;

    std::string name_;
};
