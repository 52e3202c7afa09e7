// Volume header and footers: building, checking, and reading them back from the
// bytes of a tape, including damaged and legacy records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/backup/archive_struct_helper.h"
#include "core/common/adler32.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

using Bytes = std::vector<unsigned char>;

// The header gets its checksum before it is turned into tape byte order, and the tests check and
// encode it in that returned form.
TapeBackupVolumeHeader MakeHeader(std::uint64_t archiveId = 0x1122334455667788ULL, std::uint32_t volume = 1) {
    TapeBackupVolumeHeader header;
    MakeTapeBackupVolumeHeader(header, archiveId, volume, 0);
    ComputeVolumeHeaderChecksum(header);
    return ToTapeByteOrder(header);
}

// Copying into a vector lets the tests flip, cut or extend the encoded bytes.
Bytes Encode(const TapeBackupVolumeHeader& header) {
    unsigned char bytes[kVolumeHeaderSize];
    EncodeVolumeHeader(header, bytes);
    return Bytes(bytes, bytes + sizeof bytes);
}

void PutLe(Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
    // Writes the low `width` bytes little-endian; value 0x0123 with width 2 at offset 4 sets
    // bytes[4] to 0x23 and bytes[5] to 0x01, and the vector must already reach offset + width.
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A header of `size` bytes (24 to 36) with a correct checksum over them.
Bytes HeaderOfSize(std::uint16_t size, std::uint16_t flags = 0) {
    Bytes bytes = Encode(MakeHeader());
    // Growing pads with zeros and shrinking cuts the tail, so the declared size always matches the
    // byte count.
    bytes.resize(size, 0);
    // Offset 4 holds the two-byte declared size and offset 6 the two-byte flags.
    PutLe(bytes, 4, size, 2);
    PutLe(bytes, 6, flags, 2);
    // The checksum field is zeroed first because Adler-32, started at 1, is taken over all `size`
    // bytes including that field; the result is then stored in the same place.
    if (size > kMinimumHeaderSize) {
        PutLe(bytes, 24, 0, 4);
        PutLe(bytes, 24, CalculateAdler32(bytes.data(), size, 1), 4);
    }
    return bytes;
}

Common::Error ReadHeader(const Bytes& bytes, TapeBackupVolumeHeader& header, std::uint64_t* consumed = nullptr) {
    // Reads through an in-memory file over the bytes; SeekRel(0) after the read gives the position
    // reached, used as the number of bytes consumed.
    buf_ifile<char> file(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    Common::Error error = ReadVolumeHeader(&file, header, false);
    if (consumed != nullptr) *consumed = file.SeekRel(0);
    return error;
}

// The data area's end as the writer lays it down: volume table, then the header reversed.
Bytes TapeFooter(const TapeBackupVolumeHeader& header, const VolumeTable& table, std::size_t leadingZeros = 0) {
    Bytes footer(leadingZeros, 0);
    for (const VolumeTableEntry& entry : table) {
        unsigned char bytes[kVolumeTableEntrySize];
        EncodeVolumeTableEntry(entry, bytes);
        footer.insert(footer.end(), bytes, bytes + sizeof bytes);
    }
    Bytes encoded = Encode(header);
    // The header is appended byte-reversed, so the footer's last byte is the header's first, the
    // start of the magic.
    footer.insert(footer.end(), encoded.rbegin(), encoded.rend());
    return footer;
}

Common::Error ReadFooter(const Bytes& bytes, const TapeBackupVolumeHeader& header, std::uint32_t volume,
                         VolumeTable& table) {
    buf_ifile<char> file(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
    return ReadVolumeFooter(&file, header.ArchiveId, header.VolumeRandom, volume, table);
}

TEST(VolumeHeaderTest, BuiltHeaderIsCheckedAndEveryChangedByteIsCaught) {
    const TapeBackupVolumeHeader header = MakeHeader(42, 3);
    EXPECT_EQ(header.Magic, kVolumeHeaderMagic);
    EXPECT_EQ(header.HeaderSize, 32);
    EXPECT_EQ(header.DataOffset, 32u);
    EXPECT_NE(header.VolumeRandom, 0u);
    EXPECT_TRUE(CheckVolumeHeader(header).IsEmpty());

    const Bytes good = Encode(header);
    for (std::size_t i = 0; i < good.size(); ++i) {
        Bytes changed = good;
        // Flipping bit 0 of byte i; for i = 4, the low byte of the declared size, 32 (0x20)
        // becomes 33 (0x21).
        changed[i] ^= 0x01;
        EXPECT_EQ(CheckVolumeHeader(DecodeVolumeHeader(changed.data())).Kind(), FileErrors::kCorrupted)
            << "byte " << i;
    }
}

TEST(VolumeHeaderTest, ZeroFieldsAndOversizedHeaderAreRefused) {
    struct Case {
        const char* name;
        void (*change)(TapeBackupVolumeHeader&);
    };
    const Case cases[] = {
        {"other magic", [](TapeBackupVolumeHeader& h) { h.Magic = 0x12345678; }},
        {"volume 0", [](TapeBackupVolumeHeader& h) { h.VolumeNumber = 0; }},
        {"archive 0", [](TapeBackupVolumeHeader& h) { h.ArchiveId = 0; }},
        {"size 37", [](TapeBackupVolumeHeader& h) { h.HeaderSize = 37; }},
    };
    for (const Case& c : cases) {
        // Each case starts from a header that passes and changes one field, so the refusal can
        // only come from that field.
        TapeBackupVolumeHeader header = MakeHeader();
        c.change(header);
        EXPECT_EQ(CheckVolumeHeader(header).Kind(), FileErrors::kCorrupted) << c.name;
    }
    // At 24 bytes or less nothing carries a checksum.
    TapeBackupVolumeHeader small = MakeHeader();
    // The size is the only field changed, so the odd Checksum value is the only thing left to
    // refuse, and it is ignored.
    small.HeaderSize = 24;
    small.Checksum = 0xDEADBEEF;
    EXPECT_TRUE(CheckVolumeHeader(small).IsEmpty());
}

TEST(VolumeHeaderTest, ReadsExactlyTheDeclaredSize) {
    for (std::uint16_t size : {24, 28, 32, 36}) {
        Bytes bytes = HeaderOfSize(size);
        bytes.insert(bytes.end(), 8, 0xAB);  // data behind the header
        TapeBackupVolumeHeader header;
        std::uint64_t consumed = 0;
        ASSERT_TRUE(ReadHeader(bytes, header, &consumed).IsEmpty()) << size;
        // The reader must stop at the declared size and leave the eight 0xAB bytes unread; for 28
        // the data offset is 28, for 36 it stays 32.
        EXPECT_EQ(consumed, size);
        // A header too short to hold the data offset has its data right behind it.
        EXPECT_EQ(header.DataOffset, size < 32 ? size : 32u);
    }
}

TEST(VolumeHeaderTest, DamagedHeadersFromTapeAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        Common::ErrorKind kind;
    };
    Bytes badSum = Encode(MakeHeader());
    // Changes a body byte while the stored checksum stays, so the checksum no longer matches.
    badSum[16] ^= 0xFF;
    Bytes size23 = Encode(MakeHeader());
    // 23 is one below the smallest size, 24, that is read successfully.
    PutLe(size23, 4, 23, 2);
    Bytes cutBody = Encode(MakeHeader());
    // Twenty bytes hold the start of the header but not the declared body, so the read runs out of
    // input and gives end of file rather than corruption.
    cutBody.resize(20);
    Bytes size37 = Encode(MakeHeader());
    // 37 is one above the largest size, 36, that is read successfully.
    PutLe(size37, 4, 37, 2);
    const Case cases[] = {
        {"blank", Bytes(32, 0), FileErrors::kCorrupted},
        {"checksum", badSum, FileErrors::kCorrupted},
        {"size 23", size23, FileErrors::kCorrupted},
        {"size 37", size37, FileErrors::kCorrupted},
        {"flag bit 0", HeaderOfSize(32, 0x0001), FileErrors::kCorrupted},
        {"empty", Bytes(), FileErrors::kEndOfFile},
        {"cut in the magic", Bytes{0xCE, 0x24}, FileErrors::kEndOfFile},
        {"cut in the body", cutBody, FileErrors::kEndOfFile},
    };
    for (const Case& c : cases) {
        TapeBackupVolumeHeader header;
        EXPECT_EQ(ReadHeader(c.bytes, header).Kind(), c.kind) << c.name;
    }
    TapeBackupVolumeHeader header;
    // 0x0100 sets bit 8, which HeaderOfSize writes as byte 7 = 0x01.
    EXPECT_TRUE(ReadHeader(HeaderOfSize(32, 0x0100), header).IsEmpty()) << "only bit 0 is refused";
}

TEST(VolumeHeaderTest, LegacyHeaderIsConverted) {
    for (std::uint32_t magic : {kLegacyHeaderMagicA, kLegacyHeaderMagicB}) {
        // The legacy record is 12 bytes: magic, archive id and volume number, four bytes each,
        // little-endian.
        Bytes bytes(12);
        PutLe(bytes, 0, magic, 4);
        PutLe(bytes, 4, 5, 4);
        PutLe(bytes, 8, 2, 4);
        TapeBackupVolumeHeader header;
        std::uint64_t consumed = 0;
        ASSERT_TRUE(ReadHeader(bytes, header, &consumed).IsEmpty());
        EXPECT_EQ(consumed, 12u);
        EXPECT_EQ(header.Magic, magic);
        EXPECT_EQ(header.ArchiveId, 5u);
        EXPECT_EQ(header.VolumeNumber, 2u);
        // A legacy header has no random word, and its data begins right after its 12 bytes.
        EXPECT_EQ(header.VolumeRandom, 0u);
        EXPECT_EQ(header.DataOffset, 12u);

        // Zeroing the archive id alone makes the same 12 bytes corrupt.
        PutLe(bytes, 4, 0, 4);
        EXPECT_EQ(ReadHeader(bytes, header).Kind(), FileErrors::kCorrupted) << "archive 0";
    }
}

TEST(VolumeHeaderTest, NullFileIsAnErrorNotACrash) {
    TapeBackupVolumeHeader header;
    VolumeTable table;
    // Both readers answer a null file with an error kind instead of dereferencing it.
    EXPECT_EQ(ReadVolumeHeader(nullptr, header, false).Kind(), FileErrors::kInvalidUsage);
    EXPECT_EQ(ReadVolumeFooter(nullptr, header.ArchiveId, 0, 1, table).Kind(), FileErrors::kInvalidUsage);
}

TEST(VolumeFooterTest, TapeFooterRoundTrip) {
    const TapeBackupVolumeHeader header = MakeHeader(7, 3);
    // 0x1'4000'0000 is 5 GiB, beyond 32 bits; the entry for volume 3, the last, carries the
    // header's own random word.
    const VolumeTable written = {{11, 1000}, {22, 0x1'4000'0000ULL}, {header.VolumeRandom, 10}};
    VolumeTable table;
    // A hundred zero bytes precede the table, so the reader must find the footer by working back
    // from the end.
    ASSERT_TRUE(ReadFooter(TapeFooter(header, written, 100), header, 3, table).IsEmpty());
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table[i].VolumeRandom, written[i].VolumeRandom);
        EXPECT_EQ(table[i].VolumeSize, written[i].VolumeSize) << "sizes above 4 GiB keep 64 bits";
    }
}

TEST(VolumeFooterTest, DamagedTapeFootersAreRefused) {
    const TapeBackupVolumeHeader header = MakeHeader(7, 2);
    const VolumeTable two = {{1, 100}, {header.VolumeRandom, 200}};
    Bytes damaged = TapeFooter(header, two, 64);
    damaged[damaged.size() - 10] ^= 0x40;  // inside the reversed header
    // Two hundred bytes of 0x55 hold no footer at all, which is reported as "not the last volume"
    // rather than as corruption.
    Bytes noFooter(200, 0x55);
    Bytes cut = TapeFooter(header, two);
    // Dropping 13 bytes from the front leaves less than the two entries that volume 2's footer
    // needs.
    cut.erase(cut.begin(), cut.begin() + 13);
    TapeBackupVolumeHeader other = header;
    other.VolumeRandom ^= 1;
    // The checksum is recomputed, so the footer's header passes its own check and differs only in
    // the random word.
    ComputeVolumeHeaderChecksum(other);

    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t volume;
        Common::ErrorKind kind;
    };
    const Case cases[] = {
        {"not the last volume", noFooter, 2, FileErrors::kNotLastVolume},
        {"damaged reversed header", damaged, 2, FileErrors::kCorrupted},
        {"volume 2 read as 3", TapeFooter(header, two, 64), 3, FileErrors::kCorrupted},
        {"another volume's random word", TapeFooter(other, two, 64), 2, FileErrors::kCorrupted},
        {"table cut off", cut, 2, FileErrors::kCorrupted},
        {"too short for the magic", Bytes{0xA2, 0xB9}, 2, FileErrors::kEndOfFile},
    };
    for (const Case& c : cases) {
        VolumeTable table;
        EXPECT_EQ(ReadFooter(c.bytes, header, c.volume, table).Kind(), c.kind) << c.name;
    }
}

TEST(VolumeFooterTest, HugeVolumeCountsAreRefusedWithoutAllocating) {
    // A well-formed reversed header that claims billions of volumes.
    TapeBackupVolumeHeader huge = MakeHeader(7, 0xFFFFFFF0u);
    VolumeTable table;
    // An empty table afterwards shows that the count was refused before any entry was stored.
    EXPECT_EQ(ReadFooter(TapeFooter(huge, {}, 64), huge, 0xFFFFFFF0u, table).Kind(), FileErrors::kCorrupted);
    EXPECT_TRUE(table.empty());

    Bytes legacy(64, 0);
    PutLe(legacy, legacy.size() - 4, kLegacyFooterMagic, 4);
    // Sixty-four bytes hold the 4-byte magic, 12 bytes for the legacy header and 48 bytes, six
    // eight-byte sizes, so even 100 volumes cannot fit.
    for (std::uint32_t volumes : {1000001u, 0xFFFFFFFFu, 100u}) {
        EXPECT_EQ(ReadFooter(legacy, huge, volumes, table).Kind(), FileErrors::kCorrupted) << volumes;
    }
}

TEST(VolumeFooterTest, LegacyFooterGivesSizesWithoutRandomWords) {
    Bytes bytes(12, 0);  // room of the legacy header in front
    Bytes sizes(16);
    // 0x2'0000'0001 needs more than 32 bits, so each legacy size is read as a full eight bytes.
    PutLe(sizes, 0, 0x2'0000'0001ULL, 8);
    PutLe(sizes, 8, 77, 8);
    bytes.insert(bytes.end(), sizes.begin(), sizes.end());
    // The four appended bytes take the footer magic, giving 12 + 16 + 4 = 32 bytes in all.
    bytes.resize(bytes.size() + 4);
    PutLe(bytes, bytes.size() - 4, kLegacyFooterMagic, 4);
    const TapeBackupVolumeHeader header = MakeHeader();
    VolumeTable table;
    ASSERT_TRUE(ReadFooter(bytes, header, 2, table).IsEmpty());
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].VolumeSize, 0x2'0000'0001ULL);
    EXPECT_EQ(table[1].VolumeSize, 77u);
    // Legacy footers carry no random words, so every entry gets 0.
    EXPECT_EQ(table[1].VolumeRandom, 0u);

    // Dropping the first byte leaves 31 bytes, only 11 in front of the sizes.
    Bytes cramped(bytes.begin() + 1, bytes.end());  // no room for the legacy header
    EXPECT_EQ(ReadFooter(cramped, header, 2, table).Kind(), FileErrors::kCorrupted);
}

}  // namespace
}  // namespace backupmedia
