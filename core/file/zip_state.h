#pragma once
// What the directory object of an opened zip archive, its copies and its open
// member files share. Immutable after loading except for the archive file's
// position, which member files move only while holding `mutex`.
#include <cstdint>
#include <memory>

#include "core/common/mutex.h"
#include "core/common/non_copyable.h"
#include "core/file/zip_records.h"
#include "core/include/file/file.h"

struct zip_file_state : private Common::NonCopyable {
    std::unique_ptr<ri_file> archive;
    // Where the archive's own offsets count from zero: 0 for a plain zip file,
    // the section's file offset for an archive inside an executable.
    std::uint64_t base_offset = 0;
    // Where the central directory starts, counted like the archive's offsets:
    // member data lies before it.
    std::uint32_t directory_offset = 0;
    std::uint32_t entry_count = 0;
    std::uint32_t directory_size = 0;
    // The central directory exactly as stored, null until it is loaded. It is
    // checked once at loading that `entry_count` headers lie whole inside it, so
    // entries are walked in place by their length fields.
    std::unique_ptr<unsigned char[]> directory;
    Mutex mutex;

    Zip::ByteSpan Directory() const noexcept {
        return directory ? Zip::ByteSpan(directory.get(), directory_size) : Zip::ByteSpan();
    }
};
