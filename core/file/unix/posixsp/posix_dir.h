#pragma once
// posix_dir: the directory object of the POSIX file layer, and the entry point of
// every file-system access (OpenCurrentDir). A posix_dir is only a path: it never
// checks that the path exists, and failures show up when an operation touches the
// file system. Its error is not sticky: each operation records its own outcome.
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "core/common/error.h"
#include "core/include/file/dir.h"

class posix_file;
struct NotificationRecord;

// Ids of OpenSpecialDir.
namespace SpecialDirs {
inline constexpr std::int32_t kApplicationData = 143;  // "/var/lib"
inline constexpr std::int32_t kHome = 144;             // $HOME
inline constexpr std::int32_t kHomeAlias = 145;        // $HOME
inline constexpr std::int32_t kTemporary = 149;        // "/tmp"
inline constexpr std::int32_t kLogs = 156;             // "/var/log"
}  // namespace SpecialDirs

class posix_dir final : public rio_dir {
public:
    class stat_iterator;
    class self_iterator;

    // `localPath` is an absolute path in the locale's encoding; it is not tested.
    explicit posix_dir(std::string localPath);
    // Stops a running change notification of this directory first.
    ~posix_dir() override;

    const std::string& LocalPath() const noexcept { return path_; }

    // i_dir
    ri_file* OpenI(const char16_t* name, bool lockRanges) override;
    ri_file* OpenI(iterator* entry, bool lockRanges) override;
    ri_file* OpenI(const file_identifier* entry, bool lockRanges) override;
    posix_dir* OpenDir(const char16_t* name) override;
    posix_dir* OpenDir(iterator* entry) override;
    posix_dir* OpenDir(const file_identifier* entry) override;
    posix_dir* OpenContainingDir(const char16_t** path) override;
    posix_dir* OpenSpecialDir(std::int32_t id) override;
    iterator* GetIterator() override;
    iterator* GetIterator(const char16_t* name) override;
    iterator* GetIterator(const file_identifier* entry) override;
    iterator* GetSelfIterator() override;
    const char16_t* GetFullPath() override;
    std::int32_t GetRelation(i_dir* other) override;
    std::int32_t CompareIdentifiers(const file_identifier* first, const file_identifier* second) override;
    std::uint32_t GetFeatureFlags() override { return 0x83; }
    void GetDriveSize(std::uint64_t* total, std::uint64_t* free, std::uint64_t* available) override;
    bool IsSeparator(char16_t unit) override { return unit == u'/'; }
    char16_t GetSeparator() override { return u'/'; }
    bool IsCaseSensitive() override { return true; }
    void IOCTL(void* request) override;
    // Change notification (dir_change_notification.h).
    void EnableNotification(DirectoryWatcher* watcher) override;
    void ContinueNotification() override;

    // rio_dir
    ro_file* OpenO(const char16_t* name, bool lockRanges) override;
    ro_file* OpenO(iterator* entry, bool lockRanges) override;
    ro_file* OpenO(const file_identifier* entry, bool lockRanges) override;
    rio_file* OpenIO(const char16_t* name, bool lockRanges) override;
    rio_file* OpenIO(iterator* entry, bool lockRanges) override;
    rio_file* OpenIO(const file_identifier* entry, bool lockRanges) override;
    rio_file* Create(const char16_t* name, bool lockRanges, const access_record* attributes) override;

    // o_dir
    void Remove(const char16_t* name) override;
    void Rename(const char16_t* name, const char16_t* newName) override;
    void CreateDir(const char16_t* name, const access_record* attributes) override;
    void RemoveDir(const char16_t* name) override;
    void SetAccessRights(const char16_t* name, const access_record* access) override;
    void SetUnixOwner(const char16_t* name, std::uint32_t owner, std::uint32_t group) override;
    void SetUnixPermissions(const char16_t* name, std::uint32_t mode) override;
    void CreateDeviceNode(const char16_t* name, std::uint32_t type, std::uint32_t mode,
                          std::uint32_t major, std::uint32_t minor) override;
    void CreateHardLink(const char16_t* name, const char16_t* target) override;
    void CreateSymLink(const char16_t* name, const char16_t* target) override;

    // The common opener of OpenI, OpenO, OpenIO and Create. Without lockRanges
    // the whole file is locked (shared for reading, exclusive otherwise) before
    // any truncation, so an opener that cannot get the lock never empties a file
    // someone else holds. Failures are recorded in this directory.
    posix_file* Open(const std::string& localPath, int flags, bool lockRanges, mode_t mode);

    // A new self iterator on the entry at `localPath`, its status already read
    // (its error tells when that failed); null when memory runs out.
    static self_iterator* CreateSelfIterator(const std::string& localPath);

private:
    // The local path of an entry; false (with 0x40007 recorded) when the entry
    // cannot be named in the locale's encoding or is not one of ours.
    bool GetPath(const char16_t* name, std::string& localPath);
    bool GetPath(iterator* entry, std::string& localPath);
    bool GetPath(const file_identifier* entry, std::string& localPath);
    // The folder's path joined with an entry's native name; a null name is refused.
    bool JoinNativeName(const char* nativeName, std::string& localPath);

    // The "GSYP" request.
    void GetDeviceNumbers(void* request);

    template <typename Entry>
    posix_file* OpenEntry(Entry entry, int flags, bool lockRanges);
    template <typename Entry>
    posix_dir* OpenEntryDir(Entry entry);
    // Hands out a freshly made self iterator: its error becomes this directory's
    // error, and an iterator whose entry could not be read is dropped (null).
    iterator* AdoptSelfIterator(self_iterator* entry, const Common::ErrorSite& site);

    friend class DirChangeNotifier;

    std::string path_;
    String fullPath_;
    NotificationRecord* notification_ = nullptr;  // while notification is enabled
};

// The working directory as it was at the first call (later changes are not seen).
posix_dir* OpenCurrentDir();

// Makes sure `directory` exists, creating its missing ancestors outermost first;
// "already exists" counts as success at every level.
Common::Error CreateDirRecursive(rio_dir& directory);
