/*
 * Checks GetFileSystemName, which maps a statfs-style magic number to a file system name and gives
 * an empty name for any magic it does not know.
 */
#include "core/linex/fs_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct NameCase {
    std::uint32_t magic;
    const char* name;
};

TEST(FileSystemName, KnownMagicsGiveTheirNames) {
    // Several magics share one name, as the three "ext2" entries show.
    const NameCase cases[] = {
        {0xEF53, "ext2"},     {0x137D, "ext2"},      {0xEF51, "ext2"},   {0xFF534D42, "cifs"},
        {0x4D44, "vfat"},     {0x01021994, "tmpfs"}, {0x6969, "nfs"},    {0x9123683E, "btrfs"},
        {0x58465342, "xfs"},  {0x002F, "qnx4fs"},    {0x2478, "minix"},  {0x012FF7B6, "sysvfs"},
        {0xADF5, "adfs"},     {0xADFF, "affs"},      {0x9FA0, "procfs"}, {0xF995E849, "hpfs"},
    };
    // The function takes a signed 32-bit value, so magics above 0x7FFFFFFF are passed as
    // negatives.
    for (const NameCase& c : cases)
        EXPECT_EQ(std::string(GetFileSystemName(static_cast<std::int32_t>(c.magic))), c.name)
            << std::hex << c.magic;
}

TEST(FileSystemName, UnknownMagicIsEmptyEvenAfterAKnownOne) {
    const std::uint32_t unknown[] = {0, 0xEF52, 0xEF54, 0x794C7630, 0xFFFFFFFF, 0x0000002E};
    for (std::uint32_t magic : unknown) {
        // A known magic is looked up before each unknown one, so a name kept from the previous
        // call would show up as a failure.
        ASSERT_STREQ(GetFileSystemName(static_cast<std::int32_t>(0xEF53)), "ext2");
        EXPECT_STREQ(GetFileSystemName(static_cast<std::int32_t>(magic)), "") << std::hex << magic;
    }
}

}  // namespace
