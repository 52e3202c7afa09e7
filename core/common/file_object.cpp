/*
 * Default control handling and error extraction: any request not handled elsewhere becomes a
 * not-supported error, and taking the error clears the object.
 */
#include "core/common/file_object.h"

#include "core/common/message_ids.h"
#include "core/include/file/file_error_kinds.h"

void file_object::IOCTL(void*) {
    if (HasFailed()) return;
    SetLastError(MakeFileError(COMMON_ERROR_SITE, FileErrors::kNotSupported));
}

Common::Error file_object::TakeLastError() noexcept {
    Common::Error taken(last_error);
    last_error = Common::EmptyError();
    return taken;
}
