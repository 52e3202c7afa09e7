/*
 * Maps a statfs magic to a short file-system name by binary search in a constant table sorted by
 * magic. A compile-time check stops the build if the table falls out of order or repeats a magic,
 * since the search would then miss entries.
 */
#include "core/linex/fs_names.h"

#include <algorithm>
#include <array>

namespace {

struct FileSystemMagic {
    std::uint32_t magic;
    const char* name;
};

// Sorted by magic for the binary search. ext3 and ext4 share 0xEF53 with ext2,
// and the MS-DOS magic 0x4D44 reports as vfat.
constexpr std::array<FileSystemMagic, 44> kFileSystemMagics{{
    {0x0000002F, "qnx4fs"},
    {0x00001373, "devfs"},
    {0x0000137D, "ext2"},
    {0x0000137F, "minix"},
    {0x0000138F, "minix"},
    {0x00002468, "minix"},
    {0x00002478, "minix"},
    {0x00004244, "hfs"},
    {0x00004D44, "vfat"},
    {0x0000517B, "smbfs"},
    {0x0000564C, "ncpfs"},
    {0x00006969, "nfs"},
    {0x00007275, "romfs"},
    {0x000072B6, "jffs2"},
    {0x00009660, "isofs"},
    {0x00009FA0, "procfs"},
    {0x00009FA1, "openprom"},
    {0x00009FA2, "usbfs"},
    {0x0000ADF5, "adfs"},
    {0x0000ADFF, "affs"},
    {0x0000EF51, "ext2"},
    {0x0000EF53, "ext2"},
    {0x00011954, "ufs"},
    {0x00414A53, "efs"},
    {0x01021994, "tmpfs"},
    {0x012FD16D, "xiafs"},
    {0x012FF7B4, "xenix"},
    {0x012FF7B5, "sysvfs"},
    {0x012FF7B6, "sysvfs"},
    {0x012FF7B7, "coh"},
    {0x15013346, "udf"},
    {0x1BADFACE, "bfs"},
    {0x28CD3D45, "cramfs"},
    {0x3153464A, "jfs"},
    {0x42465331, "befs"},
    {0x52654973, "reiserfs"},
    {0x5346544E, "ntfs"},
    {0x58465342, "xfs"},
    {0x73757245, "coda"},
    {0x9123683E, "btrfs"},
    {0x958458F6, "hugetlbfs"},
    {0xA501FCF5, "vxfs"},
    {0xF995E849, "hpfs"},
    {0xFF534D42, "cifs"},
}};

// An equal neighbour fails the >= test just as an out-of-order one does, so this checks both order
// and uniqueness.
constexpr bool StrictlyAscending() {
    for (std::size_t i = 1; i < kFileSystemMagics.size(); ++i)
        if (kFileSystemMagics[i - 1].magic >= kFileSystemMagics[i].magic)
            return false;
    return true;
}
static_assert(StrictlyAscending(), "file-system magics must be sorted and unique");

}  // namespace

const char* GetFileSystemName(std::int32_t magic) {
    // statfs hands out f_type as a signed word; magics above 0x7FFFFFFF come in negative.
    const auto key = static_cast<std::uint32_t>(magic);
    // lower_bound gives the first entry not below the key, so a key lying between two magics lands
    // on the larger one; the exact compare below decides.
    const auto* found = std::lower_bound(
        kFileSystemMagics.begin(), kFileSystemMagics.end(), key,
        [](const FileSystemMagic& entry, std::uint32_t value) { return entry.magic < value; });
    // An unknown magic, including one above the last entry, gives the empty text rather than a
    // null pointer.
    if (found == kFileSystemMagics.end() || found->magic != key)
        return "";
    return found->name;
}
