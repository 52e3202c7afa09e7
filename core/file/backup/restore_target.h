#pragma once
// The entry a restore is making: what has been created so far, the open file of
// a regular file, and the restore's pending error. An entry other than a folder
// whose restore failed is removed when the target goes.
#include <cstdint>
#include <memory>

#include "core/common/error.h"
#include "core/common/non_copyable.h"
#include "core/include/file/dir.h"

namespace RestoreHelpers {

class RestoreTarget : private Common::NonCopyable {
public:
    // What has been created: kNothing, or one of EntryTypes.
    static constexpr std::int32_t kNothing = -1;

    // `directory` and `name` must outlive the target.
    RestoreTarget(ro_dir& directory, const char16_t* name) noexcept : dir(directory), name(name) {}
    ~RestoreTarget();

    // Each makes the entry of its kind unless it exists already; a request for
    // another kind than the one created is "The file is corrupted.". True when
    // the entry of that kind exists now; otherwise `error` tells why.
    bool MayCreateDirectory();
    bool MayCreateFile();
    bool MayCreateDeviceNode(std::uint32_t type, std::uint32_t mode, std::uint32_t major, std::uint32_t minor);
    bool MayCreateSymLink(const char16_t* target);

    // Each applies one property and leaves the outcome in `error`; a property
    // the directory does not support is no failure.
    void SetDOSAttributes(std::uint32_t bits);
    void SetUnixOwner(std::uint32_t owner, std::uint32_t group);
    void SetUnixPermissions(std::uint32_t mode);
    // Times in ms since 1970; a 0 modification time takes the creation time,
    // a 0 access time the modification time. Nothing while `error` is set.
    void SetTimes(std::uint64_t modified, std::uint64_t created, std::uint64_t accessed);

    // Takes the directory's pending error into `error`; true when there was
    // none or it is of the `accepted` kind (then `error` is cleared).
    bool TakeDirError(Common::ErrorKind accepted);
    Common::Error SetError(const Common::Error& failure) {
        error = failure;
        return failure;
    }

    std::int32_t kind = kNothing;
    ro_dir& dir;
    const char16_t* name;
    std::unique_ptr<ro_file> FileTarget;  // while a regular file is restored
    Common::Error error;

private:
    bool Mismatch();
};

}  // namespace RestoreHelpers
