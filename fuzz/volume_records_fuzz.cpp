// Fuzzes the volume header and footer readers with the bytes of a tape block:
// the input is read as a volume header (from the start) and as the end of a
// volume's data (a footer), with the volume number and random word taken from
// the header found, as the archive analysis does. Any crash, overrun or huge
// allocation is a finding; refusals are expected.
#include <cstddef>
#include <cstdint>

#include "core/backup/archive_struct_helper.h"
#include "core/include/file/buf_ifile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x1000000) return 0;
    const auto length = static_cast<std::uint32_t>(size);
    const char* bytes = reinterpret_cast<const char*>(data);

    backupmedia::TapeBackupVolumeHeader header;
    buf_ifile<char> headerFile(bytes, length);
    const bool headerValid = backupmedia::ReadVolumeHeader(&headerFile, header, false).IsEmpty();

    // With a valid header, the footer is checked against it; otherwise against
    // the volume number of the input's first bytes, which reaches every path.
    const std::uint32_t volume = headerValid ? header.VolumeNumber
                                 : size >= 4 ? (static_cast<std::uint32_t>(data[0]) | data[1] << 8 |
                                                static_cast<std::uint32_t>(data[2]) << 16 |
                                                static_cast<std::uint32_t>(data[3]) << 24)
                                             : 1;
    backupmedia::VolumeTable table;
    buf_ifile<char> footerFile(bytes, length);
    (void)backupmedia::ReadVolumeFooter(&footerFile, header.ArchiveId, header.VolumeRandom,
                                        volume == 0 ? 1 : volume, table);
    // The table never outgrows the bytes it was read from.
    if (table.size() * 8 > size) __builtin_trap();
    return 0;
}
