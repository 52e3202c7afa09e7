// The tape archive written through the writer and read back through the
// reader, on the emulated drive behind the Linux tape driver: the worked
// example, the block-size pairs of the drive tests, sections, a full tape and
// damaged tapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "backup/emulated_tape.h"
#include "core/backup/tape_reader.h"
#include "core/backup/tape_writer.h"
#include "core/include/file/file_error_kinds.h"

namespace backupmedia {
namespace {

using namespace backupmedia::testing;
using Bytes = std::vector<unsigned char>;

constexpr std::uint32_t kCallSize = 128 * 1024;  // the drive tests' write size

struct Pair {
    std::uint32_t transferSize;
    std::uint32_t blockSize;
};

class TapeArchiveTest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        SetUpTapeDrive(host);
    }

    std::unique_ptr<TapeArchiveWriter> NewWriter(Pair pair) {
        Common::Error error;
        const std::uint32_t words[2] = {pair.transferSize, pair.blockSize};
        auto writer = CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, words);
        EXPECT_TRUE(error.IsEmpty()) << Common::FormatErrorUtf8(error);
        return writer;
    }

    // Writes one section in the drive tests' call size, flushes it and takes the padding.
    static std::uint64_t WriteSection(TapeArchiveWriter& writer, const Bytes& data) {
        for (std::size_t done = 0; done < data.size();) {
            const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(kCallSize, data.size() - done));
            std::uint32_t count = 0;
            writer.Write(data.data() + done, size, &count);
            EXPECT_EQ(count, size);
            if (count != size) return 0;
            done += size;
        }
        writer.Flush();
        TapeIoctlRequest padding{WriterIoctl::kTakePadding};
        writer.IOCTL(&padding);
        EXPECT_TRUE(writer.LastError().IsEmpty()) << Common::FormatErrorUtf8(writer.LastError());
        return padding.value;
    }

    static std::unique_ptr<TapeArchiveReader> OpenReader(Common::Error* error = nullptr) {
        Common::Error local;
        auto reader = OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), nullptr,
                                            error != nullptr ? error : &local, nullptr);
        if (error == nullptr) {
            EXPECT_TRUE(local.IsEmpty()) << Common::FormatErrorUtf8(local);
        }
        return reader;
    }

    static Bytes ReadAt(TapeArchiveReader& reader, std::uint64_t offset, std::uint32_t size) {
        Bytes bytes(size);
        reader.Seek(offset);
        std::uint32_t count = 0;
        reader.Read(bytes.data(), size, &count);
        bytes.resize(count);
        return bytes;
    }

    static std::uint32_t MediaInfo(file_object& object, std::uint32_t* blockSize) {
        std::uint32_t words[2] = {0xFFFF, 0xFFFF};
        TapeIoctlRequest request{WriterIoctl::kGetMediaInfo, reinterpret_cast<std::uintptr_t>(words)};
        object.IOCTL(&request);
        *blockSize = words[1];
        return words[0];
    }

    // The volume number of the header the writer holds ("GMHD").
    static std::uint32_t CurrentVolume(TapeArchiveWriter& writer) {
        unsigned char header[32] = {};
        TapeIoctlRequest request{WriterIoctl::kGetVolumeHeader, reinterpret_cast<std::uintptr_t>(header), 32};
        writer.IOCTL(&request);
        return DecodeVolumeHeader(header).VolumeNumber;
    }

    static std::uint64_t MoveToBoundary(TapeArchiveReader& reader, bool first = false) {
        TapeIoctlRequest request{ReaderIoctl::kToSectionBoundary, first ? 1u : 0u};
        reader.IOCTL(&request);
        return reader.SeekRel(0);
    }
};

TEST_F(TapeArchiveTest, TenBytesInSixteenKiBBlocks) {
    const Bytes data = TestBytes(10, 1);
    Bytes header(32);
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(WriteSection(*writer, data), 32726u);
        std::uint32_t block = 0;
        EXPECT_EQ(MediaInfo(*writer, &block), 2u);
        EXPECT_EQ(block, 16384u);
        TapeIoctlRequest getHeader{WriterIoctl::kGetVolumeHeader, reinterpret_cast<std::uintptr_t>(header.data()), 99};
        writer->IOCTL(&getHeader);
        EXPECT_EQ(getHeader.size, 32u);
    }

    // On tape: one block (header, data, zeros, the volume table, the header
    // reversed), one filemark, the end of data.
    const TapeImage image = ReadTapeImage();
    ASSERT_EQ(image.size(), 2u);
    ASSERT_TRUE(image[0].has_value());
    const Bytes& block = *image[0];
    ASSERT_EQ(block.size(), 16384u);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), block.begin()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), block.begin() + 32));
    EXPECT_TRUE(std::all_of(block.begin() + 42, block.end() - 44, [](unsigned char b) { return b == 0; }));
    const VolumeTableEntry entry = DecodeVolumeTableEntry(block.data() + block.size() - 44);
    EXPECT_EQ(entry.VolumeSize, 10u);
    EXPECT_EQ(entry.VolumeRandom, DecodeVolumeHeader(header.data()).VolumeRandom);
    EXPECT_TRUE(std::equal(header.rbegin(), header.rend(), block.end() - 32));
    EXPECT_FALSE(image[1].has_value());

    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size(), 10u);
    std::uint32_t blockSize = 0;
    EXPECT_EQ(MediaInfo(*reader, &blockSize), 2u);
    EXPECT_EQ(blockSize, 16384u);
    EXPECT_EQ(ReadAt(*reader, 0, 16), data);
    EXPECT_EQ(MoveToBoundary(*reader, true), 0u);
    EXPECT_EQ(MoveToBoundary(*reader), 10u);
}

TEST_F(TapeArchiveTest, SecondSectionAndItsControlCodes) {
    const Bytes first = TestBytes(10, 2);
    const Bytes second = TestBytes(5, 3);
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(WriteSection(*writer, first), 32726u);
        std::uint32_t count = 0;
        writer->Write(second.data(), 5, &count);
        EXPECT_EQ(count, 5u);
        writer->Flush();
        EXPECT_TRUE(writer->LastError().IsEmpty());
    }
    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size(), 32741u);
    EXPECT_EQ(ReadAt(*reader, 0, 10), first);
    EXPECT_EQ(ReadAt(*reader, 32736, 100), second);

    for (std::uint32_t code : {ReaderIoctl::kSkipToNextFilemark, ReaderIoctl::kSkipPadding}) {
        reader->Seek(10);
        TapeIoctlRequest request{code};
        reader->IOCTL(&request);
        EXPECT_TRUE(reader->LastError().IsEmpty()) << Common::FormatErrorUtf8(reader->LastError());
        EXPECT_EQ(reader->SeekRel(0), 32736u);
    }

    reader->Seek(0);
    EXPECT_EQ(MoveToBoundary(*reader), 10u);
    EXPECT_EQ(MoveToBoundary(*reader), 32741u);
    MoveToBoundary(*reader);
    EXPECT_EQ(reader->LastError().Kind(), FileErrors::kEndOfFile);
    reader->TakeLastError();
    EXPECT_EQ(MoveToBoundary(*reader, true), 0u);

    TapeIoctlRequest bounds{ReaderIoctl::kGetVolumeBounds};
    reader->IOCTL(&bounds);
    EXPECT_EQ(bounds.parameter, 0u);
    EXPECT_EQ(bounds.value, 32741u);
    reader->SeekEnd(0);
    reader->IOCTL(&bounds);
    EXPECT_EQ(reader->LastError().Kind(), FileErrors::kEndOfFile);
}

// An analysis that notes what it is shown: block 0 once its header was read,
// then each accepted footer, first as a footer, then as archive blocks.
struct WatchedAnalysis : TapeArchiveInfo {
    using TapeArchiveInfo::TapeArchiveInfo;
    struct Seen {
        char what;  // 'A' archive blocks, 'F' footer
        std::uint32_t position;
        Bytes bytes;
        bool operator==(const Seen&) const = default;
    };
    void ArchiveBlocksRead(std::uint32_t position, const unsigned char* bytes, std::uint32_t length) override {
        seen.push_back({'A', position, Bytes(bytes, bytes + length)});
    }
    void FooterAccepted(std::uint32_t position, const unsigned char* bytes, std::uint32_t length) override {
        seen.push_back({'F', position, Bytes(bytes, bytes + length)});
    }
    std::vector<Seen> seen;
};

TEST_F(TapeArchiveTest, AnalysisShowsBlockZeroAndEveryAcceptedFooter) {
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        WriteSection(*writer, TestBytes(10, 19));
        WriteSection(*writer, TestBytes(5, 20));
    }
    // Block 0 and a filemark, then block 2 and a filemark.
    const TapeImage image = ReadTapeImage();
    ASSERT_EQ(image.size(), 4u);
    WatchedAnalysis analysis(OpenTapeNode(kNoRewindNode, false));
    analysis.AnalyzeTape();
    EXPECT_TRUE(analysis.LastError().IsEmpty()) << Common::FormatErrorUtf8(analysis.LastError());
    const std::vector<WatchedAnalysis::Seen> expected = {
        {'A', 0, *image[0]}, {'F', 2, *image[0]}, {'A', 2, *image[0]}, {'F', 4, *image[2]}, {'A', 4, *image[2]}};
    EXPECT_TRUE(analysis.seen == expected) << analysis.seen.size() << " calls";
}

// The pairs of the drive tests; each with a stream that fills its last block
// exactly (header included) and one that ends inside a block.
TEST_F(TapeArchiveTest, RoundTripsInTheDriveTestsBlockSizes) {
    const Pair pairs[] = {{131072, 16384}, {1048576, 65536}, {1048576, 1048576}};
    for (const Pair pair : pairs) {
        for (const std::size_t size : {std::size_t{3} * pair.blockSize - 32, std::size_t{2} * pair.blockSize + 4321}) {
            SCOPED_TRACE(::testing::Message() << "block " << pair.blockSize << ", " << size << " bytes");
            SetUpTapeDrive(host);
            const Bytes data = TestBytes(size, pair.blockSize + static_cast<std::uint32_t>(size));
            {
                auto writer = NewWriter(pair);
                ASSERT_NE(writer, nullptr);
                WriteSection(*writer, data);
            }
            auto reader = OpenReader();
            ASSERT_NE(reader, nullptr);
            ASSERT_EQ(reader->Size(), size);
            // Odd read sizes cross block ends, use the block buffer and direct reads.
            Bytes back;
            Bytes chunk(100003);
            std::uint32_t count = 0;
            do {
                reader->Read(chunk.data(), static_cast<std::uint32_t>(chunk.size()), &count);
                back.insert(back.end(), chunk.begin(), chunk.begin() + count);
            } while (count != 0 && reader->LastError().IsEmpty());
            EXPECT_TRUE(reader->LastError().IsEmpty()) << Common::FormatErrorUtf8(reader->LastError());
            EXPECT_TRUE(back == data);
            // The tail of the last block again, from the block buffer.
            EXPECT_EQ(ReadAt(*reader, size - 7, 7), Bytes(data.end() - 7, data.end()));
        }
    }
}

TEST_F(TapeArchiveTest, SeveralSections) {
    // A section of one byte, one that spans blocks, one whose footer ends the block exactly.
    const std::vector<Bytes> sections = {TestBytes(1, 4), TestBytes(50000, 5), TestBytes(16384 - 44 - 12, 6)};
    std::vector<std::uint64_t> starts;
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        std::uint64_t offset = 0;
        for (const Bytes& section : sections) {
            starts.push_back(offset);
            offset += section.size() + WriteSection(*writer, section);
        }
    }
    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(ReadAt(*reader, starts[i], static_cast<std::uint32_t>(sections[i].size())), sections[i]) << i;
    }
    // The boundaries are each section's end; the padding skip finds each start.
    reader->Seek(0);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(MoveToBoundary(*reader), starts[i] + sections[i].size()) << i;
        if (i + 1 == sections.size()) break;
        TapeIoctlRequest skip{ReaderIoctl::kSkipPadding};
        reader->IOCTL(&skip);
        EXPECT_EQ(reader->SeekRel(0), starts[i + 1]) << i;
    }
    EXPECT_EQ(reader->Size(), starts.back() + sections.back().size());
}

TEST_F(TapeArchiveTest, FullTapeEndsTheVolumeAndTheSameTapeIsRefused) {
    SetUpTapeDrive(host, {.capacityBytes = 1u << 20});
    const Bytes data = TestBytes(3u << 20, 7);
    auto writer = NewWriter({131072, 16384});
    ASSERT_NE(writer, nullptr);
    std::size_t taken = 0;
    for (; taken < data.size(); taken += kCallSize) {
        std::uint32_t count = 0;
        writer->Write(data.data() + taken, kCallSize, &count);
        if (count != kCallSize || writer->HasFailed()) break;
    }
    // Without a callback the next volume is mounted on the tape in the drive,
    // which is the full volume 1 of this archive.
    EXPECT_LT(taken, data.size());
    EXPECT_EQ(writer->LastError().Kind(), FileErrors::kDiskFull) << Common::FormatErrorUtf8(writer->LastError());
    EXPECT_EQ(CurrentVolume(*writer), 2u);
    writer.reset();

    // Volume 1 holds its header and whole blocks of the stream, and no footer;
    // the tape driver adds a filemark when a node that wrote is closed.
    TapeImage image = ReadTapeImage();
    if (!image.empty() && !image.back().has_value()) image.pop_back();
    ASSERT_FALSE(image.empty());
    std::size_t stream = 0;
    for (std::size_t i = 0; i < image.size(); ++i) {
        ASSERT_TRUE(image[i].has_value()) << "no filemark of the writer on a full volume";
        const Bytes& block = *image[i];
        const std::size_t skip = i == 0 ? 32 : 0;
        ASSERT_TRUE(std::equal(block.begin() + skip, block.end(), data.begin() + stream)) << i;
        stream += block.size() - skip;
    }
    EXPECT_GT(stream, 0u);
    Common::Error error;
    EXPECT_EQ(OpenReader(&error), nullptr);
    EXPECT_EQ(error.Kind(), FileErrors::kNotLastVolume);
}

TEST_F(TapeArchiveTest, FilemarkWriteErrorFailsTheFlushWithoutStartingAVolume) {
    InjectFilemarkWriteError(*host.FindDevice("drive0"));
    auto writer = NewWriter({131072, 16384});
    ASSERT_NE(writer, nullptr);
    const Bytes data = TestBytes(100, 14);
    std::uint32_t count = 0;
    writer->Write(data.data(), 100, &count);
    writer->Flush();
    EXPECT_EQ(writer->LastError().Kind(), FileErrors::kWriteError) << Common::FormatErrorUtf8(writer->LastError());
    EXPECT_EQ(CurrentVolume(*writer), 1u) << "no new volume for a write error";
    writer->TakeLastError();
    writer->Write(data.data(), 100, &count);
    EXPECT_EQ(count, 0u) << "the writer gave up";
}

// An operator who puts the next tape of a pile into the drive whenever a
// volume is asked for, and notes every request.
struct TapeOperator : TapeInteraction {
    explicit TapeOperator(std::vector<std::shared_ptr<Emulator::Cartridge>> pile) : tapes(std::move(pile)) {}
    void Invoke() override {
        requests.push_back({Request, VolumeNumber});
        if (Request == InteractionRequest::kMountTape) {
            const std::size_t wanted = Operation == 1 ? mounts++ : VolumeNumber - 1;
            auto drive = Emulator::Host::Instance().FindDevice("drive0");
            drive->TakeCartridge();
            drive->InsertCartridge(tapes.at(wanted % tapes.size()));
            Error = Common::Error();
        }
        Answer = InteractionAnswer::kGoOn;
    }
    std::vector<std::shared_ptr<Emulator::Cartridge>> tapes;
    std::size_t mounts = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> requests;  // request, volume
};

// Blank cartridges of 1 MiB each: an archive of a few MiB spans them all.
std::vector<std::shared_ptr<Emulator::Cartridge>> SmallBlankTapes(int count) {
    std::vector<std::shared_ptr<Emulator::Cartridge>> pile;
    for (int i = 0; i < count; ++i) {
        pile.push_back(std::make_shared<Emulator::Cartridge>());
        pile.back()->capacityBytes = 1u << 20;
    }
    return pile;
}

TEST_F(TapeArchiveTest, ArchiveAcrossThreeTapesWithAnOperator) {
    const std::vector<std::shared_ptr<Emulator::Cartridge>> pile = SmallBlankTapes(3);
    const Bytes data = TestBytes(2500000, 15);
    {
        auto writerOperator = std::make_unique<TapeOperator>(pile);
        TapeOperator* seen = writerOperator.get();
        Common::Error error;
        const std::uint32_t words[2] = {131072, 16384};
        auto writer = CreateTapeArchiveWriter(OpenTapeNode(), std::move(writerOperator), true, &error, words);
        ASSERT_NE(writer, nullptr) << Common::FormatErrorUtf8(error);
        WriteSection(*writer, data);
        EXPECT_EQ(seen->mounts, 3u);
        const auto fullVolumes = std::count_if(seen->requests.begin(), seen->requests.end(),
                                               [](auto r) { return r.first == InteractionRequest::kVolumeFull; });
        EXPECT_EQ(fullVolumes, 2);
    }
    auto readerOperator = std::make_unique<TapeOperator>(pile);
    TapeOperator* seen = readerOperator.get();
    Common::Error error;
    auto reader = OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), std::move(readerOperator), &error, nullptr);
    ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
    EXPECT_EQ(reader->Size(), data.size());
    TapeIoctlRequest bounds{ReaderIoctl::kGetVolumeBounds};
    reader->IOCTL(&bounds);
    EXPECT_EQ(bounds.parameter, 0u);
    EXPECT_LT(bounds.value, 1u << 20) << "volume 1 ends at its full tape";
    // One read over all three volumes: the tape in the drive (volume 3) first,
    // then volumes 1 and 2; volume 3 is not asked for again.
    Bytes back(data.size());
    std::uint32_t count = 0;
    reader->Seek(0);
    reader->Read(back.data(), static_cast<std::uint32_t>(back.size()), &count);
    EXPECT_TRUE(reader->LastError().IsEmpty()) << Common::FormatErrorUtf8(reader->LastError());
    EXPECT_EQ(count, data.size());
    EXPECT_TRUE(back == data);
    std::vector<std::uint32_t> asked;
    for (auto [request, volume] : seen->requests) {
        if (request == InteractionRequest::kMountTape) asked.push_back(volume);
    }
    EXPECT_EQ(asked, (std::vector<std::uint32_t>{1, 2}));
}

// A reading operator who offers the tapes of a list in turn, one per request,
// and cancels when the list is spent.
struct OfferingOperator : TapeInteraction {
    explicit OfferingOperator(std::vector<std::shared_ptr<Emulator::Cartridge>> list) : offers(std::move(list)) {}
    void Invoke() override {
        if (Request != InteractionRequest::kMountTape) return;
        volumesAsked.push_back(VolumeNumber);
        if (offers.empty()) {
            Answer = InteractionAnswer::kCancel;
            return;
        }
        auto drive = Emulator::Host::Instance().FindDevice("drive0");
        drive->TakeCartridge();
        drive->InsertCartridge(offers.front());
        offers.erase(offers.begin());
        Error = Common::Error();
        Answer = InteractionAnswer::kGoOn;
    }
    std::vector<std::shared_ptr<Emulator::Cartridge>> offers;
    std::vector<std::uint32_t> volumesAsked;
};

// A tape that carries volume 1's header with another random word is not that
// volume, even with this archive's identifier and the right volume number.
TEST_F(TapeArchiveTest, VolumeWithAnotherRandomWordIsNotTheVolumeWanted) {
    const std::vector<std::shared_ptr<Emulator::Cartridge>> pile = SmallBlankTapes(2);
    const Bytes data = TestBytes(1500000, 21);
    {
        Common::Error error;
        const std::uint32_t words[2] = {131072, 16384};
        auto writer = CreateTapeArchiveWriter(OpenTapeNode(), std::make_unique<TapeOperator>(pile), true, &error, words);
        ASSERT_NE(writer, nullptr) << Common::FormatErrorUtf8(error);
        WriteSection(*writer, data);
    }
    // Volume 1 copied to a third tape, its header with another random word.
    auto drive = host.FindDevice("drive0");
    ASSERT_EQ(drive->TakeCartridge(), pile[1]) << "the archive ends on the second tape";
    drive->InsertCartridge(pile[0]);
    TapeImage image = ReadTapeImage();
    ASSERT_FALSE(image.empty());
    TapeBackupVolumeHeader header = DecodeVolumeHeader(image[0]->data());
    ++header.VolumeRandom;
    ComputeVolumeHeaderChecksum(header);
    unsigned char forgedHeader[32];
    EncodeVolumeHeader(header, forgedHeader);
    std::copy(forgedHeader, forgedHeader + 32, image[0]->begin());
    auto forged = std::make_shared<Emulator::Cartridge>();
    forged->capacityBytes = 4u << 20;
    drive->TakeCartridge();
    drive->InsertCartridge(forged);
    WriteTapeImage(image);
    drive->TakeCartridge();
    drive->InsertCartridge(pile[1]);

    auto offering = std::make_unique<OfferingOperator>(std::vector{forged, pile[0]});
    OfferingOperator* seen = offering.get();
    Common::Error error;
    auto reader = OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), std::move(offering), &error, nullptr);
    ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
    EXPECT_EQ(ReadAt(*reader, 0, 100), Bytes(data.begin(), data.begin() + 100));
    EXPECT_TRUE(reader->LastError().IsEmpty()) << Common::FormatErrorUtf8(reader->LastError());
    EXPECT_EQ(seen->volumesAsked, (std::vector<std::uint32_t>{1, 1})) << "the copy is refused, volume 1 asked again";
}

// A mount request that shows a refusal is answered "use this tape anyway".
struct OverwritingOperator : TapeInteraction {
    void Invoke() override {
        if (Request == InteractionRequest::kMountTape) refusals.push_back(Error.Kind());
        if (Request == InteractionRequest::kTapeAccepted) acceptedArchive = ArchiveId;
        Answer = Request == InteractionRequest::kMountTape && !Error.IsEmpty() ? 2 : InteractionAnswer::kGoOn;
    }
    std::vector<Common::ErrorKind> refusals;
    std::uint64_t acceptedArchive = 1;
};

TEST_F(TapeArchiveTest, WrittenTapeIsWrittenOverSilentlyOrAfterTheOperatorAgrees) {
    const Bytes first = TestBytes(3000, 16);
    const Bytes second = TestBytes(2000, 17);
    const Bytes third = TestBytes(1000, 18);
    auto archiveOnTape = [] {
        TapeIoctlRequest archive{ReaderIoctl::kGetArchiveId};
        auto reader = OpenReader();
        if (reader) reader->IOCTL(&archive);
        return archive.value;
    };
    {
        auto writer = NewWriter({131072, 16384});
        WriteSection(*writer, first);
    }
    const std::uint64_t firstArchive = archiveOnTape();
    {
        auto writer = NewWriter({131072, 16384});
        WriteSection(*writer, second);
    }
    const std::uint64_t secondArchive = archiveOnTape();
    EXPECT_NE(secondArchive, firstArchive);
    EXPECT_EQ(ReadAt(*OpenReader(), 0, 5000), second);

    auto asking = std::make_unique<OverwritingOperator>();
    OverwritingOperator* seen = asking.get();
    Common::Error error;
    const std::uint32_t words[2] = {131072, 16384};
    {
        auto writer = CreateTapeArchiveWriter(OpenTapeNode(), std::move(asking), true, &error, words);
        ASSERT_NE(writer, nullptr);
        WriteSection(*writer, third);
        EXPECT_EQ(seen->refusals, (std::vector<Common::ErrorKind>{0, FileErrors::kAlreadyExists}))
            << "the mount request, then the refusal of the written tape";
        EXPECT_EQ(seen->acceptedArchive, secondArchive) << "the tape accepted carried the second archive";
    }
    EXPECT_EQ(ReadAt(*OpenReader(), 0, 5000), third);
}

// The operator agrees to write over the tape shown, then puts another one in
// the drive (once): the tape it agreed to is known by its first block alone.
struct SwappingOperator : TapeInteraction {
    explicit SwappingOperator(std::shared_ptr<Emulator::Cartridge> other) : swapIn(std::move(other)) {}
    void Invoke() override {
        if (Request == InteractionRequest::kTapeAccepted) accepted = true;
        Answer = InteractionAnswer::kGoOn;
        if (Request != InteractionRequest::kMountTape) return;
        refusals.push_back(Error.Kind());
        if (Error.IsEmpty()) return;
        Answer = 2;  // write over it
        if (!swapIn) return;
        auto drive = Emulator::Host::Instance().FindDevice("drive0");
        drive->TakeCartridge();
        drive->InsertCartridge(swapIn);
        swapIn = nullptr;
    }
    std::shared_ptr<Emulator::Cartridge> swapIn;
    std::vector<Common::ErrorKind> refusals;
    bool accepted = false;
};

// A tape whose first block merely begins with the block of the tape the
// operator agreed to write over (or merely is its beginning) is another
// tape: the writer asks again instead of writing over it without a word.
TEST_F(TapeArchiveTest, AgreementToWriteOverHoldsOnlyForTheSameFirstBlock) {
    {
        auto writer = NewWriter({131072, 16384});
        WriteSection(*writer, TestBytes(3000, 31));
    }
    auto drive = host.FindDevice("drive0");
    const TapeImage written = ReadTapeImage();
    ASSERT_FALSE(written.empty());
    ASSERT_TRUE(written[0].has_value());
    const Bytes firstBlock = *written[0];
    const struct {
        const char* name;
        Bytes block;
    } cases[] = {
        {"longer, with the same beginning", [&] {
             Bytes longer = firstBlock;
             const Bytes more = TestBytes(firstBlock.size(), 32);
             longer.insert(longer.end(), more.begin(), more.end());
             return longer;
         }()},
        {"its first half", Bytes(firstBlock.begin(), firstBlock.begin() + firstBlock.size() / 2)},
    };
    const std::shared_ptr<Emulator::Cartridge> agreed = drive->TakeCartridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = std::make_shared<Emulator::Cartridge>();
        other->capacityBytes = 4u << 20;
        drive->TakeCartridge();
        drive->InsertCartridge(other);
        TapeImage image = written;
        image[0] = c.block;
        WriteTapeImage(image);
        drive->TakeCartridge();
        drive->InsertCartridge(agreed);

        auto swapping = std::make_unique<SwappingOperator>(other);
        SwappingOperator* seen = swapping.get();
        Common::Error error;
        const std::uint32_t words[2] = {131072, 16384};
        auto writer = CreateTapeArchiveWriter(OpenTapeNode(), std::move(swapping), true, &error, words);
        ASSERT_NE(writer, nullptr) << Common::FormatErrorUtf8(error);
        WriteSection(*writer, TestBytes(1000, 33));
        EXPECT_EQ(seen->refusals,
                  (std::vector<Common::ErrorKind>{0, FileErrors::kAlreadyExists, FileErrors::kAlreadyExists}))
            << "the mount request, the refusal of the tape agreed to, then that of the other tape";
        EXPECT_TRUE(seen->accepted);
        writer.reset();
        EXPECT_EQ(drive->TakeCartridge(), other) << "written over once agreed to";
        drive->InsertCartridge(agreed);
    }
}

// A tape written by the writer, changed by `damage`, then opened.
struct DamageCase {
    const char* name;
    void (*damage)(TapeImage&);
    Common::ErrorKind kind;        // of the opening; 0: opens
    Common::ErrorKind reasonKind;  // of the first reason; 0: not checked
};

void FlipByte(TapeImage& image, std::size_t object, std::ptrdiff_t offset) {
    Bytes& block = *image[object];
    block[offset < 0 ? block.size() + offset : offset] ^= 0x10;
}

void SetHeaderField(TapeImage& image, std::size_t offset, std::uint32_t value, int width, bool checksum) {
    Bytes& block = *image[0];
    for (int i = 0; i < width; ++i) block[offset + i] = static_cast<unsigned char>(value >> (8 * i));
    if (!checksum) return;
    TapeBackupVolumeHeader header = DecodeVolumeHeader(block.data());
    ComputeVolumeHeaderChecksum(header);
    unsigned char bytes[32];
    EncodeVolumeHeader(header, bytes);
    std::copy(bytes, bytes + 32, block.begin());
}

TEST_F(TapeArchiveTest, DamagedTapesAreRefused) {
    const DamageCase cases[] = {
        {"blank", [](TapeImage& image) { image.clear(); }, FileErrors::kDoesNotExist, 0},
        {"header checksum", [](TapeImage& image) { FlipByte(image, 0, 17); }, kForeignTapeKind,
         FileErrors::kCorrupted},
        {"magic", [](TapeImage& image) { FlipByte(image, 0, 0); }, kForeignTapeKind, FileErrors::kCorrupted},
        {"header size", [](TapeImage& image) { SetHeaderField(image, 4, 40, 2, false); }, kForeignTapeKind,
         FileErrors::kCorrupted},
        {"flags", [](TapeImage& image) { SetHeaderField(image, 6, 1, 2, true); }, kForeignTapeKind,
         FileErrors::kCorrupted},
        {"missing footer", [](TapeImage& image) { image.resize(image.size() - 2); }, FileErrors::kNotLastVolume, 0},
        {"damaged footer", [](TapeImage& image) { FlipByte(image, image.size() - 2, -20); },
         FileErrors::kNotLastVolume, 0},
        {"footer volume size", [](TapeImage& image) { FlipByte(image, image.size() - 2, -37); },
         FileErrors::kNotLastVolume, 0},
        {"block 0 not a power of two", [](TapeImage& image) { (*image[0]).resize(16000); }, FileErrors::kCorrupted,
         0},
    };
    const Bytes data = TestBytes(40000, 8);
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUpTapeDrive(host);
        {
            auto writer = NewWriter({131072, 16384});
            ASSERT_NE(writer, nullptr);
            WriteSection(*writer, data);
        }
        TapeImage image = ReadTapeImage();
        c.damage(image);
        if (image.empty()) {
            SetUpTapeDrive(host);  // a fresh cartridge: nothing recorded
        } else {
            WriteTapeImage(image);
        }
        Common::Error error;
        auto reader = OpenReader(&error);
        EXPECT_EQ(reader, nullptr);
        EXPECT_EQ(error.Kind(), c.kind) << Common::FormatErrorUtf8(error);
        if (c.reasonKind != 0) {
            ASSERT_NE(error.chain->next, nullptr);
            EXPECT_EQ(error.chain->next->kind, c.reasonKind);
        }
    }
}

TEST_F(TapeArchiveTest, ShortBlockInTheDataFailsTheRead) {
    const Bytes data = TestBytes(60000, 9);
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        WriteSection(*writer, data);
    }
    TapeImage image = ReadTapeImage();
    (*image[1]).resize(1000);
    WriteTapeImage(image);
    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    Bytes back(data.size());
    std::uint32_t count = 0;
    reader->Read(back.data(), static_cast<std::uint32_t>(back.size()), &count);
    // In fixed-block mode the driver reports the short block as an input/output error.
    const Common::ErrorKind kind = reader->LastError().Kind();
    EXPECT_TRUE(kind == FileErrors::kReadError || kind == FileErrors::kCorrupted) << std::hex << kind;
    EXPECT_LT(count, data.size());
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + count, data.begin())) << "only bytes really read count";
}

// The end of a range may come from the block buffer while its front is read
// from tape; when the front is not read in full, the buffered end is not
// counted either: a caller would take bytes as read that never reached it.
TEST_F(TapeArchiveTest, BufferedEndOfARangeCountsOnlyWhenItsFrontWasRead) {
    const Bytes data = TestBytes(60000, 22);
    {
        auto writer = NewWriter({131072, 16384});
        ASSERT_NE(writer, nullptr);
        WriteSection(*writer, data);
    }
    // Block 1 becomes a filemark; the footer in block 3 still lies where the
    // block count says, so the archive opens.
    TapeImage image = ReadTapeImage();
    ASSERT_EQ(image.size(), 5u);
    image[1].reset();
    WriteTapeImage(image);
    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    // Part of block 2 goes through the block buffer, which keeps block 2.
    EXPECT_EQ(ReadAt(*reader, 40000, 100), Bytes(data.begin() + 40000, data.begin() + 40100));
    // Blocks 1 and 2: the end comes from the buffer, block 1 is a filemark.
    Bytes back(20100);
    std::uint32_t count = 7;
    reader->Seek(20000);
    reader->Read(back.data(), 20100, &count);
    EXPECT_TRUE(reader->LastError().IsEmpty()) << Common::FormatErrorUtf8(reader->LastError());
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(reader->SeekRel(0), 20000) << "the read position stays where nothing was read";
}

TEST_F(TapeArchiveTest, LegacyHeaderAndFooterAreRead) {
    // Legacy header {magic, archive 5, volume 1}, the data, the old footer
    // {size of volume 1, magic}, all in one 512-byte block, then a filemark.
    const Bytes data = TestBytes(512 - 24, 10);
    Bytes block;
    auto put = [&block](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) block.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(kLegacyHeaderMagicA, 4);
    put(5, 4);
    put(1, 4);
    block.insert(block.end(), data.begin(), data.end());
    put(data.size(), 8);
    put(kLegacyFooterMagic, 4);
    WriteTapeImage({block, std::nullopt});

    auto reader = OpenReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->Size(), data.size());
    EXPECT_EQ(ReadAt(*reader, 0, 1000), data);
    TapeIoctlRequest archive{ReaderIoctl::kGetArchiveId};
    reader->IOCTL(&archive);
    EXPECT_EQ(archive.value, 5u);
}

TEST_F(TapeArchiveTest, WriterRefusesBadPairsAndFileOperations) {
    const Pair refused[] = {{65536, 131072}, {3000, 1024}, {131072, 16}, {2097152, 65536}};
    for (const Pair pair : refused) {
        Common::Error error;
        const std::uint32_t words[2] = {pair.transferSize, pair.blockSize};
        EXPECT_EQ(CreateTapeArchiveWriter(OpenTapeNode(), nullptr, true, &error, words), nullptr);
        EXPECT_EQ(error.Kind(), FileErrors::kCorrupted) << pair.transferSize << "/" << pair.blockSize;
    }
    Common::Error error;
    EXPECT_EQ(CreateTapeArchiveWriter(nullptr, nullptr, true, &error, nullptr), nullptr);
    EXPECT_EQ(error.Kind(), FileErrors::kInvalidUsage);

    auto writer = NewWriter({131072, 16384});
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->Seek(0), 0u);
    EXPECT_EQ(writer->SeekRel(0), 0u);
    EXPECT_EQ(writer->SeekEnd(0), 0u);
    EXPECT_EQ(writer->Size(), 0u);
    EXPECT_TRUE(writer->LastError().IsEmpty());
    std::uint32_t count = 7;
    char byte = 0;
    writer->Read(&byte, 1, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(writer->LastError().Kind(), FileErrors::kNotSupported);
    writer->TakeLastError();
    writer->Seek(5);
    EXPECT_EQ(writer->LastError().Kind(), FileErrors::kNotSupported);
}

TEST_F(TapeArchiveTest, WriteAfterFlushNeedsThePaddingTaken) {
    auto writer = NewWriter({131072, 16384});
    ASSERT_NE(writer, nullptr);
    const Bytes data = TestBytes(10, 11);
    std::uint32_t count = 0;
    writer->Write(data.data(), 10, &count);
    writer->Flush();
    writer->Write(data.data(), 10, &count);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(writer->LastError().Kind(), FileErrors::kNotSupported);
    writer->TakeLastError();
    TapeIoctlRequest padding{WriterIoctl::kTakePadding};
    writer->IOCTL(&padding);
    EXPECT_EQ(padding.value, 32726u);
    writer->Write(data.data(), 10, &count);
    EXPECT_EQ(count, 10u);
    EXPECT_TRUE(writer->LastError().IsEmpty());
}

// A drive whose smallest block is 4 bytes: the tape driver refuses fixed
// blocks of 2 and 1 bytes with EINVAL, so block-size detection on a tape it
// cannot read ends on the positioning failure of the last size tried.
void SmallestBlockOfFourBytes(Emulator::EmulatedDevice& drive) {
    Emulator::FaultRule rule;
    rule.opcode = 0x05;  // READ BLOCK LIMITS: at most 1 MiB, at least 4 bytes
    rule.times = 0;
    rule.action.kind = Emulator::FaultAction::Kind::ReplaceReply;
    rule.action.senseBytes = {0x00, 0x10, 0x00, 0x00, 0x00, 0x04};
    drive.AddFault(rule);
}

// The writer's operator who mounts each tape of the pile once, then cancels:
// a writer that refuses its tapes gives up instead of asking for ever.
struct OnePassOperator : TapeOperator {
    using TapeOperator::TapeOperator;
    void Invoke() override {
        if (Request == InteractionRequest::kMountTape && Operation == 1 && mounts == tapes.size()) {
            Answer = InteractionAnswer::kCancel;
            return;
        }
        TapeOperator::Invoke();
    }
};

// A positioning failure where the archive layer looks for block 0 means, as
// a read failure or the end of data does, a tape that holds no archive: the
// analysis and the reader find no archive there, the writer writes over it.
TEST_F(TapeArchiveTest, PositioningFailureAtBlockZeroMeansNoArchiveOnTheTape) {
    auto drive = host.FindDevice("drive0");
    SmallestBlockOfFourBytes(*drive);
    {
        auto tape = OpenTapeNode();
        tape->Open();
        Bytes buffer(65536);
        bool filemark = false;
        EXPECT_EQ(tape->DetectBlockSize(buffer.data(), 65536, &filemark), 0u);
        ASSERT_EQ(tape->LastError().Kind(), FileErrors::kSeekError) << Common::FormatErrorUtf8(tape->LastError());
    }

    Common::Error analysis;
    EXPECT_EQ(OpenReader(&analysis), nullptr);
    EXPECT_EQ(analysis.Kind(), FileErrors::kDoesNotExist) << Common::FormatErrorUtf8(analysis);
    ASSERT_NE(analysis.chain, nullptr);
    EXPECT_STREQ(analysis.chain->function, "AnalyzeTape");

    // Two blank tapes written over as the two volumes of one archive.
    const std::vector<std::shared_ptr<Emulator::Cartridge>> pile = SmallBlankTapes(2);
    const Bytes data = TestBytes(1500000, 23);
    {
        Common::Error error;
        const std::uint32_t words[2] = {131072, 16384};
        auto writer =
            CreateTapeArchiveWriter(OpenTapeNode(), std::make_unique<OnePassOperator>(pile), true, &error, words);
        ASSERT_NE(writer, nullptr) << Common::FormatErrorUtf8(error);
        WriteSection(*writer, data);
        ASSERT_TRUE(writer->LastError().IsEmpty()) << Common::FormatErrorUtf8(writer->LastError());
    }
    {
        Common::Error error;
        auto reader = OpenTapeArchiveReader(OpenTapeNode(kNoRewindNode, false), std::make_unique<TapeOperator>(pile),
                                            &error, nullptr);
        ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
        EXPECT_TRUE(ReadAt(*reader, 0, static_cast<std::uint32_t>(data.size())) == data);
    }
    drive->TakeCartridge();
    drive->InsertCartridge(pile[1]);

    // A reader without an operator, on the last volume, finds a blank tape
    // in the drive when it turns to the first.
    auto shared = OpenTapeNode(kNoRewindNode, false);
    Common::Error error;
    auto reader = OpenTapeArchiveReader(shared, nullptr, &error, nullptr);
    ASSERT_NE(reader, nullptr) << Common::FormatErrorUtf8(error);
    shared->Close();
    drive->TakeCartridge();
    drive->InsertCartridge(std::make_shared<Emulator::Cartridge>());
    EXPECT_TRUE(ReadAt(*reader, 0, 100).empty());
    EXPECT_EQ(reader->LastError().Kind(), FileErrors::kDoesNotExist) << Common::FormatErrorUtf8(reader->LastError());
    ASSERT_NE(reader->LastError().chain, nullptr);
    EXPECT_STREQ(reader->LastError().chain->function, "OpenVolume");
}

}  // namespace
}  // namespace backupmedia
