#pragma once
// Finding the end-of-central-directory record of a zip archive inside a file:
// through the ELF section table of an executable that carries the archive in
// its ".zip" section, else by scanning the file's tail backwards.
#include <cstdint>
#include <optional>

#include "core/common/error.h"
#include "core/file/zip_elf.h"
#include "core/include/file/file.h"

namespace Zip {

// The position of the end record, or 0 when none was found, with `error`
// telling why. The ELF route is tried first; when it fails, the last 65,535
// bytes of the file are scanned backwards for the end record signature, so of
// several signatures the last one wins. A success clears `error`. The archive file is left without
// error in every case: its failures travel as reasons inside `error`.
std::uint64_t SearchCentralDir(ri_file& archive, Common::Error& error);

// The ELF route alone: 0 unless the ".zip" section of an ELF file ends with an
// end record (an archive without comment).
std::uint64_t SearchCentralDirInElf(ri_file& archive, Common::Error& error);

// The ".zip" section of an ELF file whose 64-byte `header` was read already.
std::optional<ElfSection> GetElfZipSection(ri_file& archive, ByteSpan header, ElfClass elfClass,
                                           Common::Error& error);

}  // namespace Zip
