#pragma once
// The "BKUP" and "RSTR" requests of the POSIX directory: the backup of one entry
// (or the directory itself) into chunks, with its extended attributes and inode
// flags, and the restore of one entry from chunks.
#include "core/common/error.h"
#include "core/file/backup/backup_stream.h"

class posix_dir;

// Chunks 1, 4, 5, 6, 7 and 8 of the entry `identifier` of `directory`, or of
// the directory itself when `identifier` is null.
Common::Error PosixBackupEntry(posix_dir& directory, const file_identifier* identifier,
                               const BackupRequest& request);

// The entry `name` of `directory` from the chunks of the request's reader. An
// entry other than a folder whose restore fails is removed again.
Common::Error PosixRestoreEntry(posix_dir& directory, const char16_t* name, const RestoreRequest& request);
