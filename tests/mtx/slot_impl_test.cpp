// Slots of the changer model over an emulated library: what each element
// reports when asked (fullness, medium type, barcode), the drive identity a
// library gives for its drive elements (DVCID) and how it links a drive to its
// element, and the errors of creation and of empty or unknown elements.
#include <gtest/gtest.h>

#include "enterprise/rsm/mtx/impl/helpers.h"
#include "tests/mtx/changer_test_support.h"

namespace {

using namespace ChangerTest;
using DriveTestSupport::ExpectSiteError;
using DriveTestSupport::OpenDevice;

using SlotImplTest = ChangerFixture;

enum class Kind { Storage, Drive, Import };

std::shared_ptr<Mtx::Container> Create(Kind kind, std::shared_ptr<Scsi::Device> device, std::uint32_t address,
                                       std::shared_ptr<Mtx::ConfigurableOperations> operations) {
    switch (kind) {
        case Kind::Storage: return Mtx::CreateSlot(device, address, operations);
        case Kind::Drive: return Mtx::CreateDriveSlot(device, address, operations);
        case Kind::Import: return Mtx::CreateImportSlot(device, address, operations);
    }
    return nullptr;
}

struct KindSites {
    Kind kind;
    const char* constructor;
    std::uint32_t constructorLine;
    std::uint32_t emptyLine;
};
constexpr KindSites kKinds[] = {
    {Kind::Storage, "SlotImpl", 91, 119},
    {Kind::Drive, "DriveSlotImpl", 176, 201},
    {Kind::Import, "ImportSlotImpl", 271, 296},
};

// A missing device or operation set, or an address that is not a 16-bit
// element address, is refused before anything is sent.
TEST_F(SlotImplTest, CreationRefusesBadArguments) {
    Start();
    for (const KindSites& kind : kKinds) {
        SCOPED_TRACE(kind.constructor);
        const std::function<void()> attempts[] = {
            [&] { Create(kind.kind, nullptr, 1000, operations); },
            [&] { Create(kind.kind, device, 1000, nullptr); },
            [&] { Create(kind.kind, device, 0x10000 + 1000, operations); },
        };
        for (const auto& attempt : attempts)
            ExpectSiteError(ErrorOf(attempt), Mtx::kErrorInvalidArgument, u"An invalid argument.",
                            {kSlotHigh, kSlotBase, kind.constructor, kind.constructorLine});
        EXPECT_EQ(Create(kind.kind, device, 0xFFFF, operations)->GetAddress(), 0xFFFFu);
    }
    EXPECT_TRUE(host.Transfers().empty());
}

// Each question reads the one element now: start at its address, one element,
// no drive identification, current data.
TEST_F(SlotImplTest, ElementsReportTheirCartridges) {
    Start();
    struct Case {
        Kind kind;
        std::uint32_t address;
        bool full;
        std::uint32_t mediumType;
        const char* tag;
    };
    const Case cases[] = {
        {Kind::Storage, 1000, true, Mtx::kMediumTypeData, "E01001L8"},
        {Kind::Storage, 1001, true, Mtx::kMediumTypeCleaning, "CLN101L8"},
        {Kind::Storage, 1002, true, Mtx::kMediumTypeWorm, "W01003L8"},
        {Kind::Storage, 1003, true, Mtx::kMediumTypeData, ""},
        {Kind::Storage, 1004, false, Mtx::kMediumTypeUnspecified, nullptr},
        {Kind::Drive, kFirstDrive, false, Mtx::kMediumTypeUnspecified, nullptr},
        {Kind::Drive, kSecondDrive, true, Mtx::kMediumTypeData, "E01005L8"},
        {Kind::Import, kImportExport, false, Mtx::kMediumTypeUnspecified, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const auto slot = Create(c.kind, device, c.address, operations);
        const std::size_t before = Sent(kReadElementStatus).size();
        // Nothing is held: every question reads the element again.
        std::size_t reads = before;
        const auto readAgain = [&] {
            const std::size_t now = Sent(kReadElementStatus).size();
            EXPECT_GT(now, reads);
            reads = now;
        };
        EXPECT_EQ(slot->IsFull(), c.full);
        readAgain();
        EXPECT_EQ(slot->GetMediaType(), c.mediumType);
        readAgain();
        if (c.tag) {
            EXPECT_EQ(slot->GetMedia()->GetPrimaryTag(), c.tag);
            readAgain();
        }
        const auto sent = Sent(kReadElementStatus);
        for (std::size_t i = before; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i][2] << 8 | sent[i][3], static_cast<int>(c.address));
            EXPECT_EQ(sent[i][4] << 8 | sent[i][5], 1);
            EXPECT_EQ(sent[i][6] & 0x03, 0x02);  // CURDATA, no DVCID
        }
    }
}

// GetMedia on an empty element is refused at the slot kind's own site.
TEST_F(SlotImplTest, EmptyElementsHaveNoMedia) {
    Start();
    const std::uint32_t emptyAddress[] = {1004, kFirstDrive, kImportExport};
    for (const KindSites& kind : kKinds) {
        SCOPED_TRACE(kind.constructor);
        const auto slot = Create(kind.kind, device, emptyAddress[static_cast<int>(kind.kind)], operations);
        ExpectSiteError(ErrorOf([&] { slot->GetMedia(); }), Mtx::kErrorSlotEmpty, u"The slot is empty.",
                        {kSlotHigh, kSlotBase, "GetMedia", kind.emptyLine});
    }
}

// An address inside no element the library reports fails in the lookup, and
// a library that rejects the read raises its own error.
TEST_F(SlotImplTest, UnknownElementsAndFailedReads) {
    Start();
    const auto between = Mtx::CreateSlot(device, 5, operations);  // between the transport and the I/E element
    ExpectSiteError(ErrorOf([&] { between->IsFull(); }), Mtx::kErrorSlotNotFound, u"The slot cannot be found.",
                    {kHelpersHigh, kHelpersBase, "GetElementStatus", 184});

    Start({.faults = "[" + ChangerFault("B8", Sense(2, 0x04, 0x01)) + "]"});
    EXPECT_EQ(ErrorOf([&] { changer->GetSlotByIndex(1000)->IsFull(); }).Kind(), Scsi::kErrorCommandFailed);
}

// A configuration may widen every element status read to all elements or
// drop the current-data and identification bits; each slot still answers for
// its own element, never for the first one in the reply.
TEST_F(SlotImplTest, WidenedReadsStillAnswerForTheSlotsOwnElement) {
    struct Case {
        const char* name;
        bool allElements, overrideCurdata, disableDriveInfo;
    };
    const Case cases[] = {
        {"all elements", true, false, false},
        {"current data not asked", false, true, false},
        {"all three", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rsm::MtxConfiguration configuration;
        configuration.get_element_status.all_elements = c.allElements;
        configuration.get_element_status.override_curdata = c.overrideCurdata;
        configuration.get_element_status.disable_drive_info = c.disableDriveInfo;
        Start({}, configuration);
        const auto worm = changer->GetSlotByIndex(1002);
        EXPECT_EQ(worm->GetMediaType(), Mtx::kMediumTypeWorm);
        EXPECT_EQ(worm->GetMedia()->GetPrimaryTag(), "W01003L8");
        EXPECT_FALSE(changer->GetSlotByIndex(1004)->IsFull());
        const auto drive = changer->GetDriveSlotByIndex(kSecondDrive);
        EXPECT_EQ(drive->GetMedia()->GetPrimaryTag(), "E01005L8");
        EXPECT_EQ(drive->GetDriveInfo().Serial, c.disableDriveInfo ? "" : "QXD0002");
        EXPECT_FALSE(changer->GetImportSlotByIndex(kImportExport)->IsFull());
        for (const auto& cdb : Sent(kReadElementStatus))
            EXPECT_EQ(cdb[4] << 8 | cdb[5], c.allElements ? 0xFFFF : 1);
    }
}

// A media object is a snapshot: its tag stays when the tape moves on.
TEST_F(SlotImplTest, MediaIsASnapshot) {
    Start();
    const auto slot = changer->GetSlotByIndex(1000);
    const auto media = slot->GetMedia();
    changer->MoveMedia(1000, 1007);
    EXPECT_EQ(media->GetPrimaryTag(), "E01001L8");
    EXPECT_FALSE(slot->IsFull());
    EXPECT_EQ(changer->GetSlotByIndex(1007)->GetMedia()->GetPrimaryTag(), "E01001L8");
}

// The library names the drive in each drive element by vendor, product and
// serial number (DVCID); the serial links the element to the drive the host
// sees on its own node. A library without drive identification, or a
// configuration that turns it off, leaves the fields empty and nothing linked;
// a library that identifies its drives without their serial numbers gives
// vendor and product but no serial to link by.
TEST_F(SlotImplTest, DriveElementsIdentifyTheirDrives) {
    struct Case {
        const char* name;
        World world;
        bool disableDriveInfo;
        Mtx::DeviceInfo first;  // what the element of the drive on /dev/sg1 reports
        std::string secondSerial;
        std::uint8_t dvcIdBit;  // CDB byte 6 bit 0 sent
    };
    const Mtx::DeviceInfo identified{"QUORVEX", "EMU-TAPE 9", "", "QXD0001"};
    const Case cases[] = {
        {"library identifies its drives", {}, false, identified, "QXD0002", 1},
        {"library without drive identification", {.library = R"("reportsDriveIdentifiers": false)"}, false, {}, "", 1},
        {"identification without serial numbers", {.library = R"("reportsDriveSerials": false)"}, false,
         {"QUORVEX", "EMU-TAPE 9", "", ""}, "", 1},
        {"drive identification turned off", {}, true, {}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rsm::MtxConfiguration configuration;
        configuration.get_element_status.disable_drive_info = c.disableDriveInfo;
        Start(c.world, configuration);
        std::list<std::shared_ptr<Mtx::DriveSlot>> slots;
        changer->GetDriveSlots(slots);
        ASSERT_EQ(slots.size(), 2u);
        const Mtx::DeviceInfo first = slots.front()->GetDriveInfo();
        const Mtx::DeviceInfo second = slots.back()->GetDriveInfo();
        for (const auto& cdb : Sent(kReadElementStatus)) EXPECT_EQ(cdb[6] & 0x01, c.dvcIdBit);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second.Serial, c.secondSerial);
        // The drive on /dev/sg1 as the host identifies it: linked exactly when
        // the library reported its serial number.
        const Mtx::DeviceInfo onNode = Mtx::ReadDeviceInfo(*OpenDevice(kDriveNode));
        ASSERT_EQ(onNode.Serial, "QXD0001");
        EXPECT_EQ(first.Serial == onNode.Serial, !c.first.Serial.empty());
    }
}

}  // namespace
