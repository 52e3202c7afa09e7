#pragma once
// The directory interfaces. A directory of a level hands out files and
// directories of the same level: an si_dir opens si_file objects and si_dir
// directories, an ri_dir ri_file and ri_dir, a rio_dir files for reading,
// writing or both.
//
// Unlike files, directories are not sticky: every directory operation that can
// fail replaces the directory's error with its own outcome (the empty error on
// success), whatever an earlier operation left there. An operation that returns
// a new object records its failure in the directory and returns null; the new
// object may carry an error of its own from its construction.
//
// Every object returned by an open, create, iterator, GetIdentifier, Clone or
// ResolveSymLinks operation is new and owned by the caller. Iterators and
// identifiers must not outlive the directory object that made them.
//
// Names are zero-terminated UTF-16 texts. `lockRanges` false asks the
// implementation to lock the whole file for the file object's lifetime (shared
// for reading, exclusive for writing) and makes the range-lock operations do
// nothing; true takes no lock at open and lets the caller lock byte ranges.
#include <cstdint>
#include <utility>

#include "core/common/file_object.h"
#include "core/include/file/file.h"

class DirectoryWatcher;

// Entry kinds of i_dir::iterator::GetType and o_dir::CreateDeviceNode.
namespace EntryTypes {
inline constexpr std::uint32_t kRegularFile = 0;
inline constexpr std::uint32_t kCharacterDevice = 1;
inline constexpr std::uint32_t kBlockDevice = 2;
inline constexpr std::uint32_t kFifo = 3;
inline constexpr std::uint32_t kSocket = 4;
inline constexpr std::uint32_t kSymbolicLink = 5;
inline constexpr std::uint32_t kDirectory = 128;
}  // namespace EntryTypes

// Answers of i_dir::GetRelation.
namespace DirRelations {
inline constexpr std::int32_t kSame = 0;
inline constexpr std::int32_t kContains = 1;
inline constexpr std::int32_t kUnrelated = 2;
}  // namespace DirRelations

// The attributes given to Create and CreateDir and to SetAccessRights. The POSIX
// directory reads only the permission bits.
struct access_record {
    std::uint32_t header;
    std::uint32_t unixPermissions;
};

// An opaque, copyable identity of one directory entry, handed out by iterators
// and given back to a directory to open, look up or compare that entry. Each
// directory implementation derives its own.
class file_identifier {
public:
    virtual ~file_identifier() = default;
    // A new identifier equal to this one, or null when memory runs out.
    virtual file_identifier* Clone() const = 0;

protected:
    file_identifier() = default;
    file_identifier(const file_identifier&) = default;
    file_identifier& operator=(const file_identifier&) = default;
};

class i_dir : public virtual file_object {
public:
    // A cursor over the entries of a directory, created on its first entry.
    // Sticky like a file: Next after a failure does nothing, and the end of the
    // entries is the failure 0x40002 "The end of the file has been reached.".
    class iterator : public virtual file_object {
    public:
        ~iterator() override = default;

        virtual void Next() = 0;
        virtual file_identifier* GetIdentifier() = 0;
        // Owned by the iterator, valid until Next.
        virtual const char16_t* GetName() = 0;
        virtual const char16_t* GetShortName() { return GetName(); }
        virtual std::uint64_t GetSize() = 0;
        virtual std::uint64_t GetAllocatedSize() { return GetSize(); }
        virtual std::uint32_t GetType() = 0;
        // Times are signed milliseconds since 1970-01-01 00:00 UTC.
        virtual std::int64_t GetModificationTime() { return 0; }
        virtual std::int64_t GetChangeTime() { return 0; }
        virtual std::int64_t GetCreationTime() { return 0; }
        virtual std::int64_t GetAccessTime() { return 0; }
        // 0xFFFFFFFF: not known.
        virtual std::uint32_t GetDOSAttributes() { return 0xFFFFFFFF; }
        virtual std::uint32_t GetUnixMode() { return 0xFFFFFFFF; }
        virtual bool IsHidden() { return false; }
        virtual std::uint32_t GetUnixOwner() { return 0xFFFFFFFF; }
        virtual std::uint32_t GetUnixGroup() { return 0xFFFFFFFF; }
        virtual std::uint32_t GetLinkCount() { return 1; }
        virtual std::uint32_t GetDeviceMajor() { return 0; }
        virtual std::uint32_t GetDeviceMinor() { return 0; }
        virtual std::uint64_t GetInode() { return 0; }
        // The link's target text as stored in the link; null when the entry is no
        // symbolic link or the target cannot be read.
        virtual const char16_t* GetSymLinkTarget() { return nullptr; }

    protected:
        iterator() = default;
    };

    ~i_dir() override = default;

    virtual i_file* OpenI(const char16_t* name, bool lockRanges) = 0;
    virtual i_file* OpenI(iterator* entry, bool lockRanges) = 0;
    virtual i_file* OpenI(const file_identifier* entry, bool lockRanges) = 0;
    virtual i_dir* OpenDir(const char16_t* name) = 0;
    virtual i_dir* OpenDir(iterator* entry) = 0;
    virtual i_dir* OpenDir(const file_identifier* entry) = 0;
    // For a relative path: opens the directory that holds the path's last
    // component and advances `*path` to that component.
    virtual i_dir* OpenContainingDir(const char16_t** path) = 0;
    // A new object for this same directory; null by default.
    virtual i_dir* OpenSelf() { return nullptr; }
    virtual i_dir* OpenSpecialDir(std::int32_t id);

    // A new iterator on the first entry, on the named entry or on this directory
    // itself; null with the failure recorded. Default: not supported.
    virtual iterator* GetIterator();
    virtual iterator* GetIterator(const char16_t* name);
    virtual iterator* GetIterator(const file_identifier* entry);
    virtual iterator* GetSelfIterator();

    // The directory's path with a separator at the end, owned by the directory;
    // null by default.
    virtual const char16_t* GetFullPath() { return nullptr; }
    // DirRelations: the same directory, this one contains the other, unrelated.
    virtual std::int32_t GetRelation(i_dir* other) = 0;
    // 0 when both name the same entry.
    virtual std::int32_t CompareIdentifiers(const file_identifier* first,
                                            const file_identifier* second) = 0;
    virtual std::uint32_t GetFeatureFlags() { return 0x89; }
    // Byte counts; all three are 0 when the sizes cannot be had.
    virtual void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available);
    // `bufferUnits` counts UTF-16 units, terminator included.
    virtual void GetVolumeLabel(char16_t* buffer, std::uint32_t bufferUnits);
    virtual bool IsSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }
    virtual char16_t GetSeparator() { return u'\\'; }
    virtual bool IsCaseSensitive() { return false; }
    // Unlike file_object's default, this does not look at an earlier failure.
    void IOCTL(void* request) override;
    // Null stops notification.
    virtual void EnableNotification(DirectoryWatcher* watcher);
    // Re-arms the watch after a reported change.
    virtual void ContinueNotification() {}
    // The directory and identifier that `entry` stands for once symbolic links
    // are followed. Without link support an entry resolves to itself here.
    virtual std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* entry);

protected:
    i_dir() = default;
};

class si_dir : public i_dir {
public:
    ~si_dir() override = default;
    si_file* OpenI(const char16_t* name, bool lockRanges) override = 0;
    si_file* OpenI(iterator* entry, bool lockRanges) override = 0;
    si_file* OpenI(const file_identifier* entry, bool lockRanges) override = 0;
    si_dir* OpenDir(const char16_t* name) override = 0;
    si_dir* OpenDir(iterator* entry) override = 0;
    si_dir* OpenDir(const file_identifier* entry) override = 0;
    si_dir* OpenContainingDir(const char16_t** path) override = 0;
    si_dir* OpenSelf() override { return nullptr; }
    si_dir* OpenSpecialDir(std::int32_t id) override;
};

class ri_dir : public si_dir {
public:
    ~ri_dir() override = default;
    ri_file* OpenI(const char16_t* name, bool lockRanges) override = 0;
    ri_file* OpenI(iterator* entry, bool lockRanges) override = 0;
    ri_file* OpenI(const file_identifier* entry, bool lockRanges) override = 0;
    ri_dir* OpenDir(const char16_t* name) override = 0;
    ri_dir* OpenDir(iterator* entry) override = 0;
    ri_dir* OpenDir(const file_identifier* entry) override = 0;
    ri_dir* OpenContainingDir(const char16_t** path) override = 0;
    ri_dir* OpenSelf() override { return nullptr; }
    ri_dir* OpenSpecialDir(std::int32_t id) override;
};

class ro_dir;

class o_dir : public virtual file_object {
public:
    ~o_dir() override = default;

    // Opens an existing file for writing.
    virtual ro_file* OpenO(const char16_t* name, bool lockRanges) = 0;
    virtual void Remove(const char16_t* name) = 0;
    virtual void Rename(const char16_t* name, const char16_t* newName) = 0;
    virtual void CreateHardLink(const char16_t* name, const char16_t* target);
    virtual void CreateSymLink(const char16_t* name, const char16_t* target);
    // `attributes` may be null.
    virtual void CreateDir(const char16_t* name, const access_record* attributes) = 0;
    virtual void RemoveDir(const char16_t* name) = 0;
    virtual void SetAccessRights(const char16_t* name, const access_record* access);
    virtual void SetDOSAttributes(const char16_t* name, std::uint32_t attributes);
    virtual void SetUnixPermissions(const char16_t* name, std::uint32_t mode);
    virtual void SetUnixOwner(const char16_t* name, std::uint32_t owner, std::uint32_t group);
    // `type` is one of EntryTypes up to kSocket.
    virtual void CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                                  std::uint32_t major, std::uint32_t minor);
    void IOCTL(void* request) override;
    // Creates the file, or empties an existing one. `attributes` may be null.
    virtual ro_file* Create(const char16_t* name, bool lockRanges,
                            const access_record* attributes) = 0;
    virtual ro_dir* OpenDir(const char16_t* name) = 0;
    virtual ro_dir* OpenContainingDir(const char16_t** path) = 0;

protected:
    o_dir() = default;
};

class ro_dir : public o_dir {
public:
    ~ro_dir() override = default;
};

// One object with both views. Its own Create, OpenDir and OpenContainingDir
// serve the o_dir view as well: the covariant result converts to ro_file or
// ro_dir there.
class rio_dir : public ri_dir, public ro_dir {
public:
    ~rio_dir() override = default;

    using ri_dir::OpenDir;
    rio_dir* OpenDir(const char16_t* name) override = 0;
    rio_dir* OpenContainingDir(const char16_t** path) override = 0;
    rio_dir* OpenSelf() override;
    rio_dir* OpenSpecialDir(std::int32_t id) override;
    // Both views answer the same: not supported.
    void IOCTL(void* request) override { i_dir::IOCTL(request); }

    using o_dir::OpenO;
    virtual ro_file* OpenO(iterator* entry, bool lockRanges) = 0;
    virtual ro_file* OpenO(const file_identifier* entry, bool lockRanges) = 0;
    virtual rio_file* OpenIO(const char16_t* name, bool lockRanges) = 0;
    virtual rio_file* OpenIO(iterator* entry, bool lockRanges) = 0;
    virtual rio_file* OpenIO(const file_identifier* entry, bool lockRanges) = 0;
    rio_file* Create(const char16_t* name, bool lockRanges,
                     const access_record* attributes) override = 0;
};
