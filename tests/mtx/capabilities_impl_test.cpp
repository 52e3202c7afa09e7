// The changer's capability objects over replies of the emulated library: which
// bits of the device capabilities page and of the extended subpage each getter
// answers, that each is read once per changer, and how a failed read ends.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/mtx/changer_test_support.h"

namespace {

using namespace ChangerTest;

using CapabilitiesImplTest = ChangerFixture;

constexpr const char* kPagePattern = "1A ?? 1F 00";
constexpr const char* kSubpagePattern = "1A ?? 1F 41";

// A MODE SENSE(6) reply with the page (or subpage) of `length` bytes whose
// first bytes are `head` and whose byte `index` is `value`.
std::string PageReply(std::vector<std::uint8_t> page, std::size_t index, std::uint8_t value) {
    page.at(index) = value;
    std::string text;
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X ", static_cast<unsigned>(page.size() + 3));
    text = std::string(byte) + "00 00 00 ";
    for (std::uint8_t b : page) {
        std::snprintf(byte, sizeof byte, "%02X ", b);
        text += byte;
    }
    return text;
}

std::vector<std::uint8_t> CapabilitiesPage() {
    std::vector<std::uint8_t> page(20, 0);
    page[0] = 0x1F;
    page[1] = 0x12;
    return page;
}
std::vector<std::uint8_t> ExtendedSubpage() {
    std::vector<std::uint8_t> page(19, 0);
    page[0] = 0x5F;
    page[1] = 0x41;
    page[3] = 0x0F;
    return page;
}

World Replying(const char* pattern, const std::string& reply) {
    return {.faults = "[" + ChangerFault(pattern, R"("replaceReply": ")" + reply + R"(")") + "]"};
}

// The nine answers of one transporting capability object as bits, getter
// order: S>S S>I S>D I>S I>I I>D D>S D>I D>D.
unsigned Bits(const Mtx::MediaTransportingCapabilities& c) {
    const bool answers[] = {c.StorageToStorage(), c.StorageToImport(), c.StorageToDrive(),
                            c.ImportToStorage(),  c.ImportToImport(),  c.ImportToDrive(),
                            c.DriveToStorage(),   c.DriveToImport(),   c.DriveToDrive()};
    unsigned bits = 0;
    for (std::size_t i = 0; i < std::size(answers); ++i) bits |= answers[i] ? 1u << i : 0u;
    return bits;
}

// Moves answer bytes 5 to 7, exchanges bytes 13 to 15, bits 1 to 3 each; the
// transport rows and columns, the S2c flag and the element-exists flags reach
// no getter.
TEST_F(CapabilitiesImplTest, DeviceCapabilitiesPageBits) {
    struct Case {
        std::size_t byte;
        std::uint8_t value;
        unsigned move;
        unsigned exchange;
        bool volumeTagReader;
        bool autoClean;
    };
    const Case cases[] = {
        {5, 0x0E, 0b000000111, 0, false, false},  {6, 0x0A, 0b000101000, 0, false, false},
        {7, 0x04, 0b010000000, 0, false, false},  {13, 0x02, 0, 0b000000001, false, false},
        {14, 0x08, 0, 0b000100000, false, false}, {15, 0x0E, 0, 0b111000000, false, false},
        {3, 0x02, 0, 0, true, false},             {3, 0x04, 0, 0, false, true},
        {3, 0x01, 0, 0, false, false},            {2, 0x0F, 0, 0, false, false},
        {4, 0x0F, 0, 0, false, false},            {12, 0x0F, 0, 0, false, false},
        {5, 0x01, 0, 0, false, false},            {15, 0xC1, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " = " << int(c.value));
        Start(Replying(kPagePattern, PageReply(CapabilitiesPage(), c.byte, c.value)));
        const auto capabilities = changer->GetCapabilities();
        EXPECT_EQ(Bits(capabilities->GetMoveCapabilities()), c.move);
        EXPECT_EQ(Bits(capabilities->GetExchangeCapabilities()), c.exchange);
        EXPECT_EQ(capabilities->IsVolumeTagReaderPresent(), c.volumeTagReader);
        EXPECT_EQ(capabilities->IsAutoCleanEnabled(), c.autoClean);
    }
}

// Read once per changer; a failed read is raised, nothing is held, and the
// next call reads again.
TEST_F(CapabilitiesImplTest, DeviceCapabilitiesAreReadOnceAndRetriedAfterAFailure) {
    Start();
    const auto first = changer->GetCapabilities();
    EXPECT_EQ(changer->GetCapabilities(), first);
    EXPECT_EQ(Sent(kModeSense).size(), 1u);
    // The emulated library moves from every element type to storage, I/E and drives.
    EXPECT_EQ(Bits(first->GetMoveCapabilities()), 0b111111111u);

    Start({.faults = "[" + ChangerFault(kPagePattern, Sense(5, 0x24, 0), 1) + "]"});
    EXPECT_EQ(ErrorOf([&] { changer->GetCapabilities(); }).Kind(), Scsi::kErrorCommandFailed);
    EXPECT_TRUE(changer->GetCapabilities());
    EXPECT_EQ(Sent(kModeSense).size(), 2u);
}

using ExtendedGetter = bool (Mtx::ExtendedChangerCapabilities::*)() const;

// Every getter but IsValid, in order.
const ExtendedGetter kExtendedGetters[] = {
    &Mtx::ExtendedChangerCapabilities::AbilityToDetectMediumPresenseInImport,
    &Mtx::ExtendedChangerCapabilities::RequiredManualOpeningClosedImport,
    &Mtx::ExtendedChangerCapabilities::RequiredManualClosingOpenedImport,
    &Mtx::ExtendedChangerCapabilities::MoveOpensImport,
    &Mtx::ExtendedChangerCapabilities::MoveClosesImport,
    &Mtx::ExtendedChangerCapabilities::SecuresMoveToImportWhenPreventedMediaRemoval,
    &Mtx::ExtendedChangerCapabilities::UsesMagazinesForStorage,
    &Mtx::ExtendedChangerCapabilities::UsesMagazinesForImport,
    &Mtx::ExtendedChangerCapabilities::UsesTraysForMedia,
    &Mtx::ExtendedChangerCapabilities::RequiredToFreeDrivesBeforeAccessDoor,
    &Mtx::ExtendedChangerCapabilities::PreEjectPositionRequired,
    &Mtx::ExtendedChangerCapabilities::TrueExchange,
    &Mtx::ExtendedChangerCapabilities::ExtendBeforeMoveToDrive,
    &Mtx::ExtendedChangerCapabilities::EjectBeforeMoveFromDrive,
    &Mtx::ExtendedChangerCapabilities::UnassignedCleaningStorage,
};

unsigned Bits(const Mtx::ExtendedChangerCapabilities& capabilities) {
    unsigned bits = 0;
    for (std::size_t i = 0; i < std::size(kExtendedGetters); ++i)
        bits |= (capabilities.*kExtendedGetters[i])() ? 1u << i : 0u;
    return bits;
}

// Each subpage bit reaches its one getter; the three flags without a getter
// reach none.
TEST_F(CapabilitiesImplTest, ExtendedSubpageBits) {
    struct Case {
        std::size_t byte;
        std::uint8_t value;
        unsigned getters;  // bit i: kExtendedGetters[i] answers true
    };
    const Case cases[] = {
        {4, 0x01, 1u << 0},  {4, 0x02, 1u << 1},  {4, 0x04, 1u << 2},  {4, 0x08, 1u << 3},
        {4, 0x10, 1u << 4},  {4, 0x20, 1u << 5},  {5, 0x01, 1u << 6},  {5, 0x02, 1u << 7},
        {5, 0x04, 1u << 8},  {5, 0x10, 1u << 9},  {7, 0x01, 1u << 10}, {6, 0x04, 1u << 11},
        {7, 0x02, 1u << 12}, {7, 0x04, 1u << 13}, {8, 0x01, 1u << 14}, {4, 0x0A, 1u << 1 | 1u << 3},
        {5, 0x08, 0},        {6, 0x03, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "byte " << c.byte << " = " << int(c.value));
        Start(Replying(kSubpagePattern, PageReply(ExtendedSubpage(), c.byte, c.value)));
        const auto extended = changer->GetExtendedCapabilities();
        EXPECT_TRUE(extended->IsValid());
        EXPECT_EQ(Bits(*extended), c.getters);
    }
}

// A library that cannot give the subpage, by sense data or by a transfer the
// driver refuses, yields an invalid object with every flag false; it is held
// and never read again, and nothing is raised.
TEST_F(CapabilitiesImplTest, FailedExtendedReadGivesAnInvalidObjectOnce) {
    const char* failures[] = {R"("sense": {"key": 5, "asc": 36, "ascq": 0})", R"("sgIoErrno": "EIO")"};
    for (const char* failure : failures) {
        SCOPED_TRACE(failure);
        World world{.faults = "[" + ChangerFault(kSubpagePattern, failure) + "]"};
        Start(world);
        const auto extended = changer->GetExtendedCapabilities();
        EXPECT_FALSE(extended->IsValid());
        EXPECT_EQ(Bits(*extended), 0u);
        EXPECT_EQ(changer->GetExtendedCapabilities(), extended);
        EXPECT_EQ(Sent(kModeSense).size(), 1u);
    }
}

}  // namespace
