// The error sites of the tape layer: every error block printed on the console,
// in the log and in the report names the function, the line and the location
// code of its site, and those are fixed per unit (a high word per source unit,
// a low base plus the line), not wherever the statement happens to sit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backup/emulated_tape.h"
#include "core/backup/archive_struct_helper.h"
#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"
#include "core/include/file/buf_ifile.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace tape_error_sites_test {

using namespace backupmedia::testing;
using Bytes = std::vector<unsigned char>;

// Each unit's high word of the location code. SourceFileOf maps it back to the file name every
// record must carry, so a row's unit fixes both its expected high word and its expected file.
constexpr std::uint32_t kDevice = 0xC41DEFBA;
constexpr std::uint32_t kHelper = 0x2EC441F2;
constexpr std::uint32_t kWriter = 0x9A44E7D6;
constexpr std::uint32_t kReader = 0x2C28140F;

// The source file every site of a unit names; the analysis shares the
// reader's.
std::string SourceFileOf(std::uint32_t unit) {
    switch (unit) {
        case kDevice: return "core/backup/tape_device.cpp";
        case kHelper: return "core/backup/archive_struct_helper.cpp";
        case kWriter: return "core/backup/tape_writer.cpp";
        case kReader: return "core/backup/tape_reader.cpp";
    }
    // This is reached only for a high word outside the four units. Any real record's file then
    // mismatches this text, so a wrong high word in a row also fails the file check.
    return "unknown unit";
}

// These are passed as the writer's two creation words. CreationFailure shows their order, transfer
// size first and block size second, so archives here use 131072-byte transfers of 16384-byte
// blocks.
constexpr std::uint32_t kPair[2] = {131072, 16384};
constexpr std::size_t kDataBytes = 60000;  // blocks 0 to 3 of 16 KiB, then the footer

// The drive the reader reads through; once armed, every read comes back one
// byte short, as a drive whose blocks are shorter than the tape's block size.
class ShortReadingDrive : public TapeDriveDelegate {
public:
    using TapeDriveDelegate::TapeDriveDelegate;
    std::uint32_t Read(void* buffer, std::uint32_t size, bool* filemark) override {
        const std::uint32_t got = TapeDriveDelegate::Read(buffer, size, filemark);
        // Zero-length reads pass through unchanged, so a filemark or the end of the data still
        // reads as zero. Only reads that returned data lose their last byte.
        return armed && got != 0 ? got - 1 : got;
    }
    // This stays false while the reader opens, so the tape analysis sees whole blocks. A case sets
    // it only after opening.
    bool armed = false;
};

// Opens a drive object on `node`, runs one call on it and returns the error the drive recorded.
// The call alone decides whether the drive was ever opened.
Common::Error DriveFailure(const char* node, void (*call)(TapeDrive&)) {
    auto drive = OpenTapeNode(node);
    call(*drive);
    return drive->TakeLastError();
}

// Records `data` as a complete archive on the default node. Taking the padding after Flush leaves
// the writer with no pending failure; the writer row that writes again after Flush without this
// step expects kNotSupported. The ASSERTs return only from this helper, so a failed write lets the
// calling case go on and fail later.
void WriteArchive(const Bytes& data) {
    Common::Error error;
    auto writer = CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, kPair);
    ASSERT_NE(writer, nullptr) << Common::FormatErrorUtf8(error);
    std::uint32_t count = 0;
    writer->Write(data.data(), static_cast<std::uint32_t>(data.size()), &count);
    writer->Flush();
    TapeIoctlRequest padding{WriterIoctl::kTakePadding};
    writer->IOCTL(&padding);
    ASSERT_TRUE(writer->LastError().IsEmpty()) << Common::FormatErrorUtf8(writer->LastError());
}

// The archive written, its recording changed by `damage`, then opened.
Common::Error OpeningFailure(Emulator::Host& host, void (*damage)(TapeImage&),
                             const TapeMediaInfo* mediaInfo = nullptr) {
    SetUpTapeDrive(host);
    WriteArchive(TestBytes(kDataBytes, 1));
    if (damage != nullptr) {
        TapeImage image = ReadTapeImage();
        damage(image);
        if (image.empty()) {
            SetUpTapeDrive(host);  // a fresh cartridge: nothing recorded
        } else {
            WriteTapeImage(image);
        }
    }
    Common::Error error;
    // The case passes only if opening on the no-rewind node fails. The error that opening filled
    // in is what the table checks.
    EXPECT_EQ(OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), nullptr, &error, mediaInfo), nullptr);
    return error;
}

// The archive written and opened; `use` then fails the reader.
Common::Error ReaderFailure(Emulator::Host& host, void (*use)(TapeArchiveReader&, ShortReadingDrive&)) {
    SetUpTapeDrive(host);
    WriteArchive(TestBytes(kDataBytes, 2));
    // The reader gets the wrapper as its drive, and the case keeps a reference to the same object.
    // Arming it later therefore changes the reads of the reader that is already open.
    auto drive = std::make_shared<ShortReadingDrive>(OpenTapeNode(kNoRewindNode, false));
    Common::Error error;
    auto reader = OpenTapeArchiveReader(drive, nullptr, &error, nullptr);
    EXPECT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
    // If opening fails, the opening error is returned. The row then fails on a different site
    // instead of dereferencing a null reader.
    if (reader == nullptr) return error;
    use(*reader, *drive);
    return reader->TakeLastError();
}

// Unlike CreationFailure, a refused creation is returned rather than expected, since each writer
// row needs a writer that was created.
Common::Error WriterFailure(void (*use)(TapeArchiveWriter&)) {
    Common::Error error;
    auto writer = CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, kPair);
    if (writer == nullptr) return error;
    use(*writer);
    return writer->TakeLastError();
}

// Builds a writer from the words {transferSize, blockSize} and expects creation to be refused.
Common::Error CreationFailure(std::uint32_t transferSize, std::uint32_t blockSize) {
    Common::Error error;
    const std::uint32_t words[2] = {transferSize, blockSize};
    EXPECT_EQ(CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, words), nullptr);
    return error;
}

// A header whose checksum matches its fields; every header row starts from this and changes one
// field.
TapeBackupVolumeHeader CheckedHeader() {
    TapeBackupVolumeHeader header;
    MakeTapeBackupVolumeHeader(header, 0x1122334455667788ull, 2, 0);
    ComputeVolumeHeaderChecksum(header);
    return header;
}

// Changes one field without recomputing the checksum, so every change except the checksum row also
// breaks the checksum. The table still expects the site of the field's own check, not the checksum
// site.
Common::Error HeaderFailure(void (*change)(TapeBackupVolumeHeader&)) {
    TapeBackupVolumeHeader header = CheckedHeader();
    change(header);
    return CheckVolumeHeader(header);
}

// Reads a header or footer routine's answer over `bytes` in memory.
Common::Error HeaderReadFailure(const Bytes& bytes) {
    buf_ifile<char> file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    TapeBackupVolumeHeader header;
    return ReadVolumeHeader(&file, header, false);
}

// Recomputes the checksum after the change, so the encoded header passes the checksum and the read
// can fail only on the changed field.
Bytes EncodedHeader(void (*change)(TapeBackupVolumeHeader&)) {
    TapeBackupVolumeHeader header = CheckedHeader();
    change(header);
    ComputeVolumeHeaderChecksum(header);
    unsigned char bytes[kVolumeHeaderSize];
    EncodeVolumeHeader(header, bytes);
    return Bytes(bytes, bytes + sizeof bytes);
}

// One table row. `failure` names the case in the trace and `provoke` produces the error. The
// remaining fields are what the head record of its chain must hold, with `high` and `low` forming
// the 64-bit location.
struct SiteCase {
    const char* failure;
    Common::Error (*provoke)(Emulator::Host&);
    Common::ErrorKind kind;
    const char* function;
    std::uint32_t line;
    std::uint32_t high;
    std::uint32_t low;
};

const SiteCase kCases[] = {
    // The tape drive.
    {"open without a medium",
     [](Emulator::Host& host) {
         host.Reset();
         // The node is registered with ENOMEDIUM as its open failure, which the table expects as
         // kDriveNotReady. EBUSY in the next row gives kOpenError instead.
         host.AddNode(kNoRewindNode, host.AddDevice("drive0", DriveIdentity()), ENOMEDIUM);
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) { drive.Open(); });
     },
     FileErrors::kDriveNotReady, "Open", 585, kDevice, 0x28F4D206},
    {"open refused",
     [](Emulator::Host& host) {
         host.Reset();
         host.AddNode(kNoRewindNode, host.AddDevice("drive0", DriveIdentity()), EBUSY);
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) { drive.Open(); });
     },
     FileErrors::kOpenError, "Open", 589, kDevice, 0x28F4D20A},
    {"driver options refused by a node that is no tape node",
     [](Emulator::Host& host) {
         host.Reset();
         // The device is the same as in the rows above and only the node name differs. The
         // expected site is a later one in Open than the two refused opens.
         host.AddNode("/dev/sg3", host.AddDevice("drive0", DriveIdentity()));
         return DriveFailure("/dev/sg3", [](TapeDrive& drive) { drive.Open(); });
     },
     FileErrors::kOpenError, "Open", 594, kDevice, 0x28F4D20F},
    {"filemarks on a closed drive",
     [](Emulator::Host&) { return DriveFailure(kNoRewindNode, [](TapeDrive& drive) { drive.WriteFileMarks(1); }); },
     FileErrors::kOpenError, "CallMTIOCTOP", 615, kDevice, 0x28F4D224},
    {"block size refused",
     [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) {
             drive.Open();
             // 0xFFFFFFFF is refused as a block size, and the refusal is recorded as kSeekError.
             drive.SetBlockSize(0xFFFFFFFF);
         });
     },
     FileErrors::kSeekError, "SetBlockSize", 635, kDevice, 0x28F4D238},
    {"filemark skip on a blank tape",
     [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) {
             drive.Open();
             // The freshly set-up tape holds no filemark, so skipping one runs off the recorded
             // data and reports kEndOfFile.
             drive.ForwardSkipFileMarks(1);
         });
     },
     FileErrors::kEndOfFile, "ForwardSkipFileMarks", 645, kDevice, 0x28F4D242},
    {"position of a closed drive",
     [](Emulator::Host&) { return DriveFailure(kNoRewindNode, [](TapeDrive& drive) { (void)drive.GetPosition(); }); },
     FileErrors::kOpenError, "GetPosition", 674, kDevice, 0x28F4D25F},
    {"read of a closed drive",
     [](Emulator::Host&) {
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) {
             char byte;
             bool filemark;
             drive.Read(&byte, 1, &filemark);
         });
     },
     FileErrors::kOpenError, "Read", 693, kDevice, 0x28F4D272},
    // The tape driver reports end of data with a zero-length read only right
    // after a filemark; elsewhere it answers EIO.
    {"read at the end of the data",
     [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) {
             drive.Open();
             // This uses variable blocks, one filemark and a rewind. The first read may stop at
             // the filemark, and only then is the second read made, which is the zero-length read
             // described above.
             drive.SetBlockSize(0);
             drive.WriteFileMarks(1);
             drive.Rewind();
             Bytes buffer(1024);
             bool filemark = false;
             drive.Read(buffer.data(), 1024, &filemark);
             if (filemark) drive.Read(buffer.data(), 1024, &filemark);
         });
     },
     FileErrors::kEndOfFile, "Read", 708, kDevice, 0x28F4D281},
    {"write of a closed drive",
     [](Emulator::Host&) {
         return DriveFailure(kNoRewindNode, [](TapeDrive& drive) { drive.Write("x", 1); });
     },
     FileErrors::kOpenError, "Write", 720, kDevice, 0x28F4D28D},

    // The volume structures.
    {"header size 23",
     [](Emulator::Host&) {
         // With the checksum recomputed, a header size of 23 is refused in
         // FromTapeBackupVolumeHeader. The unencoded value 37 below is refused in
         // CheckVolumeHeader instead.
         return HeaderReadFailure(EncodedHeader([](TapeBackupVolumeHeader& header) { header.HeaderSize = 23; }));
     },
     FileErrors::kCorrupted, "FromTapeBackupVolumeHeader", 131, kHelper, 0x55ED35A5},
    {"flagged header",
     [](Emulator::Host&) {
         return HeaderReadFailure(EncodedHeader([](TapeBackupVolumeHeader& header) { header.Flags = 1; }));
     },
     FileErrors::kCorrupted, "ReadVolumeHeader", 286, kHelper, 0x55ED3640},
    {"volume without a footer",
     [](Emulator::Host&) {
         // 64 bytes of one filler value hold no footer, so the footer read ends in CheckLastVolume
         // with kNotLastVolume.
         const Bytes bytes(64, 0x5A);
         buf_ifile<char> file(reinterpret_cast<const char*>(bytes.data()), bytes.size());
         VolumeTable table;
         return ReadVolumeFooter(&file, 7, 1, 1, table);
     },
     FileErrors::kNotLastVolume, "CheckLastVolume", 316, kHelper, 0x55ED365E},
    {"magic", [](Emulator::Host&) { return HeaderFailure([](TapeBackupVolumeHeader& h) { h.Magic = 0x12345678; }); },
     FileErrors::kCorrupted, "CheckVolumeHeader", 325, kHelper, 0x55ED3667},
    {"volume 0", [](Emulator::Host&) { return HeaderFailure([](TapeBackupVolumeHeader& h) { h.VolumeNumber = 0; }); },
     FileErrors::kCorrupted, "CheckVolumeHeader", 330, kHelper, 0x55ED366C},
    {"archive 0", [](Emulator::Host&) { return HeaderFailure([](TapeBackupVolumeHeader& h) { h.ArchiveId = 0; }); },
     FileErrors::kCorrupted, "CheckVolumeHeader", 335, kHelper, 0x55ED3671},
    {"header size 37", [](Emulator::Host&) { return HeaderFailure([](TapeBackupVolumeHeader& h) { h.HeaderSize = 37; }); },
     FileErrors::kCorrupted, "CheckVolumeHeader", 341, kHelper, 0x55ED3677},
    {"checksum", [](Emulator::Host&) { return HeaderFailure([](TapeBackupVolumeHeader& h) { ++h.VolumeRandom; }); },
     FileErrors::kCorrupted, "CheckVolumeHeader", 349, kHelper, 0x55ED367F},

    // The writer.
    {"transfer size not a power of two", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         // 3000 is not a power of two, while 1024 is a valid block size, so only the transfer size
         // can be refused.
         return CreationFailure(3000, 1024);
     },
     FileErrors::kCorrupted, "SetupBlockLimits", 91, kWriter, 0xA7A583D9},
    {"block size below 32", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return CreationFailure(131072, 16);
     },
     FileErrors::kCorrupted, "SetupBlockLimits", 95, kWriter, 0xA7A583DD},
    {"transfer size below the block size", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         // 65536 is a power of two but smaller than the 131072 block size.
         return CreationFailure(65536, 131072);
     },
     FileErrors::kCorrupted, "SetupBlockLimits", 98, kWriter, 0xA7A583E0},
    {"write before the padding was taken", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return WriterFailure([](TapeArchiveWriter& writer) {
             std::uint32_t count = 0;
             writer.Write("0123456789", 10, &count);
             writer.Flush();
             ::testing::internal::CaptureStderr();
             writer.Write("0123456789", 10, &count);
             const std::string report = ::testing::internal::GetCapturedStderr();
             EXPECT_NE(report.find("tape_writer.cpp, line 170"), std::string::npos) << report;
         });
     },
     FileErrors::kNotSupported, "Write", 171, kWriter, 0xA7A58429},
    {"writer read", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return WriterFailure([](TapeArchiveWriter& writer) {
             std::uint32_t count = 0;
             char byte;
             // The writer refuses both reading and seeking with kNotSupported.
             writer.Read(&byte, 1, &count);
         });
     },
     FileErrors::kNotSupported, "Read", 806, kWriter, 0xA7A586A4},
    {"writer seek", [](Emulator::Host& host) {
         SetUpTapeDrive(host);
         return WriterFailure([](TapeArchiveWriter& writer) { writer.Seek(5); });
     },
     FileErrors::kNotSupported, "Seek", 812, kWriter, 0xA7A586AA},

    // The analysis and the reader.
    {"blank tape",
     [](Emulator::Host& host) { return OpeningFailure(host, [](TapeImage& image) { image.clear(); }); },
     FileErrors::kDoesNotExist, "AnalyzeTape", 169, kReader, 0xEE5BA62F},
    {"block 0 not a power of two",
     [](Emulator::Host& host) { return OpeningFailure(host, [](TapeImage& image) { image[0]->resize(16000); }); },
     FileErrors::kCorrupted, "AnalyzeTape", 177, kReader, 0xEE5BA637},
    {"block 0 of another program",
     [](Emulator::Host& host) { return OpeningFailure(host, [](TapeImage& image) { (*image[0])[0] ^= 1; }); },
     kForeignTapeKind, "AnalyzeTape", 185, kReader, 0xEE5BA63F},
    {"no footer",
     [](Emulator::Host& host) {
         // Dropping the last two recorded entries removes the footer, so the analysis finds no
         // last volume.
         return OpeningFailure(host, [](TapeImage& image) { image.resize(image.size() - 2); });
     },
     FileErrors::kNotLastVolume, "AnalyzeTape", 241, kReader, 0xEE5BA677},
    {"media information with block size 3",
     [](Emulator::Host& host) {
         const TapeMediaInfo info{6, 3, 0};
         // There is no damage hook, so the recording is intact and only the given media
         // information can make the open fail.
         return OpeningFailure(host, nullptr, &info);
     },
     FileErrors::kInvalidUsage, "RestoreMediaInfo", 251, kReader, 0xEE5BA681},
    {"media information with end position 1",
     [](Emulator::Host& host) {
         const TapeMediaInfo info{1, 16384, 0};
         return OpeningFailure(host, nullptr, &info);
     },
     FileErrors::kCorrupted, "RestoreMediaInfo", 262, kReader, 0xEE5BA68C},
    {"one-block read short",
     [](Emulator::Host& host) {
         return ReaderFailure(host, [](TapeArchiveReader& reader, ShortReadingDrive& drive) {
             // The drive is armed only after opening, so this is the first short read the reader
             // sees.
             drive.armed = true;
             Bytes buffer(100);
             std::uint32_t count = 0;
             // Stream offset 20000 lies in block 1, which starts at 16352 per the next row and
             // ends at 32735. The 100 bytes stay inside that block, which the table expects at the
             // one-block site of ReadFromDrive.
             reader.Seek(20000);
             reader.Read(buffer.data(), 100, &count);
         });
     },
     FileErrors::kCorrupted, "ReadFromDrive", 583, kReader, 0xEE5BA7CD},
    {"direct read short",
     [](Emulator::Host& host) {
         return ReaderFailure(host, [](TapeArchiveReader& reader, ShortReadingDrive& drive) {
             drive.armed = true;
             Bytes buffer(40000);
             std::uint32_t count = 0;
             reader.Seek(16384 - 32);  // block 1 starts here
             // Starting at block 1, 40000 bytes run through block 2 into block 3 (16352 + 40000 =
             // 56352). The read spans whole blocks and ends at the other ReadFromDrive site.
             reader.Read(buffer.data(), 40000, &count);
         });
     },
     FileErrors::kCorrupted, "ReadFromDrive", 610, kReader, 0xEE5BA7E8},
    {"padding skip at the end of the stream",
     [](Emulator::Host& host) {
         return ReaderFailure(host, [](TapeArchiveReader& reader, ShortReadingDrive&) {
             // SeekEnd(0) leaves the position at the end of the data. This IOCTL and the two in
             // the rows below find nothing above it and report kEndOfFile.
             reader.SeekEnd(0);
             TapeIoctlRequest request{ReaderIoctl::kSkipPadding};
             reader.IOCTL(&request);
         });
     },
     FileErrors::kEndOfFile, "AdjustPosition", 666, kReader, 0xEE5BA820},
    {"volume bounds at the end of the stream",
     [](Emulator::Host& host) {
         return ReaderFailure(host, [](TapeArchiveReader& reader, ShortReadingDrive&) {
             reader.SeekEnd(0);
             TapeIoctlRequest request{ReaderIoctl::kGetVolumeBounds};
             reader.IOCTL(&request);
         });
     },
     FileErrors::kEndOfFile, "IOCTL", 704, kReader, 0xEE5BA846},
    {"no section boundary above the read position",
     [](Emulator::Host& host) {
         return ReaderFailure(host, [](TapeArchiveReader& reader, ShortReadingDrive&) {
             reader.SeekEnd(0);
             TapeIoctlRequest request{ReaderIoctl::kToSectionBoundary};
             reader.IOCTL(&request);
         });
     },
     FileErrors::kEndOfFile, "IOCTL", 763, kReader, 0xEE5BA881},
};

class TapeErrorSitesTest : public Emulator::EmulatedHostTest {};

TEST_F(TapeErrorSitesTest, EachFailureNamesItsFixedSite) {
    for (const SiteCase& c : kCases) {
        SCOPED_TRACE(c.failure);
        const Common::Error error = c.provoke(host);
        // A case that returns no error is reported and skipped, so the remaining cases still run.
        if (error.chain == nullptr) {
            ADD_FAILURE() << "no error";
            continue;
        }
        const Common::ErrorRecord& head = *error.chain;
        EXPECT_EQ(head.kind, c.kind) << Common::FormatErrorUtf8(error);
        EXPECT_STREQ(head.function, c.function);
        EXPECT_EQ(head.line, c.line);
        // Shift binds tighter than |, so this is (high << 32) | low. On a mismatch the location is
        // printed in hex.
        EXPECT_EQ(head.location, std::uint64_t{c.high} << 32 | c.low) << std::hex << head.location;
        ASSERT_NE(head.file, nullptr);
        // The expected file follows from the row's high word, so a row with a wrong high word
        // fails here as well.
        EXPECT_EQ(std::string(head.file), SourceFileOf(c.high));
    }
}

// The reason under the analysis' verdict on a foreign block 0 keeps the site of
// the header check that refused it.
TEST_F(TapeErrorSitesTest, ForeignBlockZeroKeepsTheHeaderCheckAsItsReason) {
    // Flipping the first byte of block 0 gives the analysis' foreign-tape verdict as the head. Its
    // next record must be the CheckVolumeHeader site that the table's magic row expects.
    const Common::Error error = OpeningFailure(host, [](TapeImage& image) { (*image[0])[0] ^= 1; });
    ASSERT_NE(error.chain, nullptr);
    ASSERT_NE(error.chain->next, nullptr);
    EXPECT_STREQ(error.chain->next->function, "CheckVolumeHeader");
    EXPECT_EQ(error.chain->next->line, 325u);
}

}  // namespace tape_error_sites_test
}  // namespace backupmedia
