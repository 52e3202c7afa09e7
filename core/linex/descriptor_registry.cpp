/*
 * Keeps one process-wide registry that maps each file identity (file system id, device, inode) to
 * a single shared FileObject, and each open descriptor to its open flags and that file's entry.
 * GetDescriptor first tries to hand out a parked descriptor of the same file and access mode;
 * otherwise it opens the path, identifies the file with fstat and fstatfs, and registers the
 * descriptor, creating the file's entry the first time the file is seen. LinuxExClose releases the
 * descriptor's regions and then either parks it, while other descriptors still hold regions, or
 * closes it; the file's entry is erased when its last reference goes. LinuxExRangeLock checks an
 * flock64 record and passes the range to the file object. Locks are always taken in the same
 * order: the registry mutex, then the file object's mutex.
 */
#include "core/linex/descriptor_registry.h"

#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <new>

#include "core/common/safe_assert.h"
#include "core/linex/file_object_kinds.h"
#include "core/linex/lock_log.h"

namespace {

using Linex::FileObject;

// The identity of a file, whatever path it was opened by.
struct FileKey {
    // Compared with memcmp, so the order does not depend on the member types inside f_fsid.
    unsigned char fileSystemId[8];  // f_fsid, compared as raw bytes
    std::uint64_t device;
    std::uint64_t inode;

    FileKey(const struct stat& status, const struct statfs& fileSystem) {
        static_assert(sizeof(fileSystem.f_fsid) == sizeof(fileSystemId));
        std::memcpy(fileSystemId, &fileSystem.f_fsid, sizeof(fileSystemId));
        device = static_cast<std::uint64_t>(status.st_dev);
        inode = static_cast<std::uint64_t>(status.st_ino);
    }

    // Orders by file system bytes, then device, then inode. Two keys are equivalent only when all
    // three match, so each file gets exactly one map entry whatever path opened it.
    friend bool operator<(const FileKey& a, const FileKey& b) {
        if (int order = std::memcmp(a.fileSystemId, b.fileSystemId, sizeof(a.fileSystemId)); order != 0)
            return order < 0;
        if (a.device != b.device)
            return a.device < b.device;
        return a.inode < b.inode;
    }
};

struct FileEntry {
    std::unique_ptr<FileObject> object;
    std::uint32_t fileSystemType;
};
using FileMap = std::map<FileKey, FileEntry>;

// The flags pick the access index again at close. The iterator stays valid because std::map
// iterators survive the insertion and erasure of other elements.
struct DescriptorEntry {
    int flags;
    FileMap::iterator file;
};

struct Registry {
    FileMap files;
    std::map<int, DescriptorEntry> descriptors;
};

// Created on first use and never destroyed: descriptors may be closed by
// static destructors that run after this file's own would have.
Registry& GetRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

pthread_mutex_t g_registryMutex = PTHREAD_MUTEX_INITIALIZER;

// Unlocks in the destructor only if still held, so that DoLockOp can release the mutex early.
class RegistryLock {
public:
    RegistryLock() { Lock(); }
    ~RegistryLock() {
        if (held_)
            Unlock();
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    void Unlock() {
        int result = pthread_mutex_unlock(&g_registryMutex);
        SAFE_ASSERT(result == 0);
        held_ = false;
    }

private:
    void Lock() {
        int result = pthread_mutex_lock(&g_registryMutex);
        SAFE_ASSERT(result == 0);
        held_ = true;
    }
    bool held_ = false;
};

// Logs the failure, sets errno and returns -1, so a caller can write `return Fail(...)`.
int Fail(const char* operation, int sourceLine, int error, int fd) {
    Linex::LogLockError(operation, sourceLine, error, fd);
    errno = error;
    return -1;
}

std::uint32_t FileSystemTypeOf(const struct statfs& fileSystem) {
    return static_cast<std::uint32_t>(fileSystem.f_type);
}

// Caller holds the registry mutex.
void Register(Registry& registry, int fd, int flags, FileMap::iterator file) {
    // If an entry for the number is left over, the new one replaces it rather than failing.
    auto [entry, inserted] = registry.descriptors.insert_or_assign(fd, DescriptorEntry{flags, file});
    // A left-over entry means the number was closed behind the registry's back.
    SAFE_ASSERT(inserted);
    (void)entry;
    // Each registered descriptor holds one reference; LinuxExClose drops it.
    file->second.object->AddReference();
}

// Makes a reused descriptor behave like a fresh open with `flags`.
int ApplyOpenFlags(int fd, int flags) {
    // A parked descriptor keeps the offset its last user left, so it is rewound first.
    if (lseek(fd, 0, SEEK_SET) < 0)
        return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0)
        return -1;
    // Keeps every other status bit and takes O_APPEND from the request; for example, a parked
    // O_APPEND descriptor reused without O_APPEND has that bit cleared.
    const int wanted = (status & ~O_APPEND) | (flags & O_APPEND);
    if (wanted != status && fcntl(fd, F_SETFL, wanted) != 0)
        return -1;
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0)
        return -1;
    return 0;
}

// Distinct from -1 so that a failure with errno can be told apart from "open normally".
constexpr int kNotReused = -2;

// A parked descriptor of the same file and access mode, or kNotReused, or -1
// with errno.
int ReuseParkedDescriptor(const char* path, int flags) {
    struct stat status;
    // The reuse path runs only without O_CREAT or O_EXCL, so a missing path fails here with stat's
    // errno before any open is tried.
    if (stat(path, &status) != 0)
        return Fail("GetDescriptor", __LINE__, errno, -1);
    // Truncation needs a descriptor that can write; such a request gets a fresh open.
    if ((flags & O_TRUNC) != 0 && (flags & O_ACCMODE) == O_RDONLY)
        return kNotReused;
    struct statfs fileSystem {};
    if (statfs(path, &fileSystem) != 0)
        std::memset(&fileSystem, 0, sizeof(fileSystem));
    const FileKey key(status, fileSystem);

    RegistryLock lock;
    Registry& registry = GetRegistry();
    auto file = registry.files.find(key);
    if (file == registry.files.end())
        return kNotReused;
    FileObject& object = *file->second.object;
    MutexLock fileLock(object.GetMutex());
    const int accessIndex = FileObject::AccessIndex(flags);
    // A negative value means no descriptor is parked for this access index.
    const int fd = object.TakeIdleFd(accessIndex);
    if (fd < 0)
        return kNotReused;
    try {
        // On any failure the descriptor goes back into parking so that it is not lost.
        if (ApplyOpenFlags(fd, flags) != 0) {
            const int error = errno;
            object.ParkFd(fd, accessIndex);
            return Fail("GetDescriptor", __LINE__, error, fd);
        }
        Register(registry, fd, flags, file);
    } catch (const std::bad_alloc&) {
        object.ParkFd(fd, accessIndex);
        return Fail("GetDescriptor", __LINE__, ENOMEM, fd);
    }
    return fd;
}

}  // namespace

int GetDescriptor(const char* path, int flags, mode_t mode) {
    Linex::LogLockTrace("GetDescriptor", -1);
    // Reuse is tried only when neither O_CREAT nor O_EXCL is set.
    if ((flags & (O_CREAT | O_EXCL)) == 0) {
        int reused = ReuseParkedDescriptor(path, flags);
        if (reused != kNotReused)
            return reused;
    }

    const int fd = open(path, flags, mode);
    if (fd < 0)
        return Fail("GetDescriptor", __LINE__, errno, -1);
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        SAFE_ASSERT(false);
        Linex::LogLockError("GetDescriptor", __LINE__, error, fd);
        close(fd);
        errno = error;
        return -1;
    }
    struct statfs fileSystem {};
    if (fstatfs(fd, &fileSystem) != 0)
        std::memset(&fileSystem, 0, sizeof(fileSystem));
    const FileKey key(status, fileSystem);

    try {
        RegistryLock lock;
        Registry& registry = GetRegistry();
        auto file = registry.files.find(key);
        if (file == registry.files.end()) {
            const std::uint32_t type = FileSystemTypeOf(fileSystem);
            // The object's kind comes from the file system type of the first open.
            file = registry.files.emplace(key, FileEntry{Linex::CreateFileObject(type, path), type}).first;
        }
        FileObject& object = *file->second.object;
        MutexLock fileLock(object.GetMutex());
        const int accessIndex = FileObject::AccessIndex(flags);
        // The reservation is made before Register and undone if Register throws, so every
        // registered descriptor has one. LinuxExClose later uses it by parking, or releases it on
        // a real close.
        object.ReserveParking(accessIndex);
        try {
            Register(registry, fd, flags, file);
        } catch (const std::bad_alloc&) {
            object.ReleaseParking(accessIndex);
            throw;
        }
    } catch (const std::bad_alloc&) {
        close(fd);
        return Fail("GetDescriptor", __LINE__, ENOMEM, fd);
    }
    return fd;
}

int LinuxExClose(int fd) {
    Linex::LogLockTrace("LinuxExClose", fd);
    RegistryLock lock;
    Registry& registry = GetRegistry();
    // A number the registry never handed out fails with EBADF without any system close.
    auto descriptor = registry.descriptors.find(fd);
    if (descriptor == registry.descriptors.end())
        return Fail("LinuxExClose", __LINE__, EBADF, fd);

    Linex::LogLockTrace("ReleaseDescriptor", fd);
    const FileMap::iterator file = descriptor->second.file;
    FileObject& object = *file->second.object;
    int closeResult = 0;
    int closeError = 0;
    bool lastReference = false;
    {
        MutexLock fileLock(object.GetMutex());
        // This descriptor's regions are dropped first, so HasRegions counts only those of the
        // file's other descriptors.
        object.ReleaseRegionsOf(fd);
        const int accessIndex = FileObject::AccessIndex(descriptor->second.flags);
        // Closing would drop the system locks the other descriptors hold.
        if (object.HasRegions()) {
            // If parking fails, the function returns before any erase, so the descriptor stays
            // registered.
            if (!object.ParkFd(fd, accessIndex))
                return Fail("LinuxExClose", __LINE__, ENOMEM, fd);
        } else {
            object.CloseFds();
            // errno is saved right away, before the later calls can change it.
            closeResult = close(fd);
            closeError = errno;
            object.ReleaseParking(accessIndex);
        }
        // Decided under the file's mutex, but the erase waits until fileLock is gone, because
        // erasing destroys the object whose mutex fileLock holds.
        lastReference = object.DropReference() == 0;
    }
    if (lastReference)
        registry.files.erase(file);
    registry.descriptors.erase(descriptor);
    if (closeResult != 0)
        return Fail("LinuxExClose", __LINE__, closeError, fd);
    return 0;
}

namespace {

FileObject* GetFileObject(Registry& registry, int fd) {
    Linex::LogLockTrace("GetFileObject", fd);
    auto descriptor = registry.descriptors.find(fd);
    if (descriptor == registry.descriptors.end())
        return nullptr;
    return descriptor->second.file->second.object.get();
}

// F_UNLCK, or any other value, maps to LOCK_NONE, which releases.
Linex::LockType LockTypeOf(short flockType) {
    switch (flockType) {
        case F_RDLCK: return Linex::LOCK_SHARED;
        case F_WRLCK: return Linex::LOCK_EXCLUSIVE;
        default: return Linex::LOCK_NONE;
    }
}

int DoLockOp(int fd, bool wait, Linex::LockType type, std::int64_t start, std::int64_t len) {
    Linex::LogLockTrace("DoLockOp", fd);
    RegistryLock lock;
    FileObject* object = GetFileObject(GetRegistry(), fd);
    if (object == nullptr)
        return Fail("GetFileObject", __LINE__, EBADF, fd);
    if (type == Linex::LOCK_NONE)
        return object->UnlockRegion(fd, start, len);
    // A non-waiting request runs under the registry mutex and fails at once on a conflict.
    if (!wait)
        return object->LockRegion(fd, start, len, type, false);
    // A waiting request must not hold up the rest of the process.
    lock.Unlock();
    return object->LockRegion(fd, start, len, type, true);
}

}  // namespace

int LinuxExRangeLock(int fd, int command, struct flock64* record) {
    Linex::LogLockTrace("LinuxExRangeLock", fd);
    if (record == nullptr)
        return Fail("LinuxExRangeLock", __LINE__, EFAULT, fd);
    // Only absolute ranges and the two set commands are accepted; F_GETLK64 is refused.
    if (record->l_whence != SEEK_SET || (command != F_SETLK64 && command != F_SETLKW64))
        return Fail("LinuxExRangeLock", __LINE__, EOPNOTSUPP, fd);
    const std::int64_t start = record->l_start;
    if (start < 0)
        return Fail("LinuxExRangeLock", __LINE__, EINVAL, fd);
    std::int64_t len = record->l_len;
    // For example, start 100 gives a length of kLargestOffset - 100, which ends exactly at
    // kLargestOffset.
    if (len == 0)
        len = Linex::kLargestOffset - start;
    // Ranges that end before their start or beyond the largest offset are
    // refused, as the system refuses them; none of them could be stored.
    if (len <= 0)
        return Fail("LinuxExRangeLock", __LINE__, EINVAL, fd);
    // Written as a subtraction so that start + len is never computed and cannot overflow.
    if (len > Linex::kLargestOffset - start)
        return Fail("LinuxExRangeLock", __LINE__, EOVERFLOW, fd);
    return DoLockOp(fd, command == F_SETLKW64, LockTypeOf(record->l_type), start, len);
}
