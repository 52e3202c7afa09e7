#pragma once
// file_object: the root of every file, directory, iterator, tape drive and tape
// archive object. Operations of the family never throw; a failure is kept in the
// object as its last error, and the caller looks at it afterwards.
#include "core/common/error.h"
#include "core/common/non_copyable.h"

class file_object : private Common::NonCopyable {
public:
    virtual ~file_object() = default;

    // The control entry. `request` points at a record that starts with a 32-bit
    // four-character code (see core/include/file/ioctl.h); the fields after it
    // belong to the code, and results are written back into the record.
    // Default: a failed object returns at once, otherwise the request is
    // recorded as not supported (0x4000E).
    virtual void IOCTL(void* request);

    const Common::Error& LastError() const noexcept { return last_error; }
    // An object has failed when its error is not empty (kind not 0).
    bool HasFailed() const noexcept { return !last_error.IsEmpty(); }
    void SetLastError(const Common::Error& error) noexcept { last_error = error; }
    void ClearLastError() noexcept { last_error = Common::EmptyError(); }

    // Moves the error out: the result shares the object's record chain and the
    // object is left without error, so it works again.
    Common::Error TakeLastError() noexcept;
    static Common::Error TakeLastError(file_object& object) noexcept {
        return object.TakeLastError();
    }

protected:
    file_object() noexcept = default;

private:
    Common::Error last_error;
};
