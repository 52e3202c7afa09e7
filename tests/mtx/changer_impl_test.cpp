// The changer of the changer model over an emulated library: creation, its
// slot lists and lookups from the element address assignment page, moves,
// exchanges, the inventory's second chance, opening the import/export
// element under the capability rules, identity, and the errors it raises.
#include <gtest/gtest.h>

#include <cctype>
#include <list>

#include "core/common/message_catalog.h"
#include "core/common/text_helpers.h"
#include "enterprise/rsm/mtx/impl/helpers.h"
#include "tests/mtx/changer_test_support.h"

namespace {

using namespace ChangerTest;
using DriveTestSupport::ExpectSiteError;
using DriveTestSupport::OpenDevice;

using ChangerImplTest = ChangerFixture;

std::uint32_t Field16(const std::vector<std::uint8_t>& cdb, std::size_t at) {
    return static_cast<std::uint32_t>(cdb.at(at) << 8 | cdb.at(at + 1));
}

// The error's whole text form in capitals, for finding the sense's description.
std::string UpperText(const Common::Error& error) {
    std::string text = Common::FormatErrorUtf8(error);
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

template <typename SlotType>
std::vector<std::uint32_t> Addresses(const std::list<std::shared_ptr<SlotType>>& slots) {
    std::vector<std::uint32_t> addresses;
    for (const auto& slot : slots) addresses.push_back(slot->GetAddress());
    return addresses;
}

// A MODE SENSE(6) reply holding only an element address assignment page with
// these (start, count) pairs for transport, storage, import/export and drives.
std::string AssignmentReply(std::uint16_t storageStart, std::uint16_t storageCount) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "17 00 00 00  1D 12  00 01 00 01  %02X %02X %02X %02X  00 0A 00 01  01 F4 00 02  00 00",
                  storageStart >> 8, storageStart & 0xFF, storageCount >> 8, storageCount & 0xFF);
    return text;
}

TEST_F(ChangerImplTest, CreationRefusesAMissingDeviceOrOperationSet) {
    Start();
    struct Case {
        const char* name;
        std::shared_ptr<Scsi::Device> device;
        std::shared_ptr<Mtx::ConfigurableOperations> operations;
    };
    for (const Case& c : {Case{"no device", nullptr, operations}, Case{"no operations", device, nullptr}}) {
        SCOPED_TRACE(c.name);
        ExpectSiteError(ErrorOf([&] { Mtx::CreateChanger(c.device, c.operations); }), Mtx::kErrorInvalidArgument,
                        u"An invalid argument.", {kChangerHigh, kChangerBase, "ChangerImpl", 350});
    }
    EXPECT_TRUE(host.Transfers().empty());
}

// The lists come from the assignment page alone, in ascending address order,
// and the page is read once per changer object.
TEST_F(ChangerImplTest, SlotListsFollowTheAssignmentPageReadOnce) {
    Start();
    std::list<std::shared_ptr<Mtx::Slot>> storage{Mtx::CreateSlot(device, 7, operations)};
    std::list<std::shared_ptr<Mtx::DriveSlot>> drives;
    std::list<std::shared_ptr<Mtx::ImportSlot>> imports;
    changer->GetSlots(storage);
    changer->GetSlots(storage);
    changer->GetDriveSlots(drives);
    changer->GetImportSlots(imports);

    EXPECT_EQ(Addresses(storage), (std::vector<std::uint32_t>{1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
    EXPECT_EQ(Addresses(drives), (std::vector<std::uint32_t>{kFirstDrive, kSecondDrive}));
    EXPECT_EQ(Addresses(imports), (std::vector<std::uint32_t>{kImportExport}));
    ASSERT_EQ(Sent(kModeSense).size(), 1u);
    EXPECT_EQ(Sent(kModeSense)[0][2] & 0x3F, 0x1D);
    EXPECT_TRUE(Sent(kReadElementStatus).empty());
}

// The lookups take element addresses, accept exactly the kind's range and read
// no element status.
TEST_F(ChangerImplTest, SlotLookupsAcceptTheirKindsRangeOnly) {
    Start();
    enum class Kind { Storage, Drive, Import };
    struct Case {
        Kind kind;
        std::uint32_t address;
        bool found;
    };
    const Case cases[] = {
        {Kind::Storage, 1000, true},        {Kind::Storage, 1007, true},   {Kind::Storage, 1008, false},
        {Kind::Storage, 999, false},        {Kind::Storage, 500, false},   {Kind::Storage, 0x10000 + 1000, false},
        {Kind::Drive, kFirstDrive, true},   {Kind::Drive, kSecondDrive, true}, {Kind::Drive, 502, false},
        {Kind::Drive, 1000, false},         {Kind::Import, kImportExport, true}, {Kind::Import, 11, false},
        {Kind::Import, 9, false},
    };
    struct Lookup {
        const char* function;
        std::uint32_t line;
        std::function<std::shared_ptr<Mtx::Container>(std::uint32_t)> find;
    };
    const Lookup lookups[] = {
        {"GetSlotByIndex", 432, [&](std::uint32_t a) { return changer->GetSlotByIndex(a); }},
        {"GetDriveSlotByIndex", 446, [&](std::uint32_t a) { return changer->GetDriveSlotByIndex(a); }},
        {"GetImportSlotByIndex", 460, [&](std::uint32_t a) { return changer->GetImportSlotByIndex(a); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " address " << c.address);
        const Lookup& lookup = lookups[static_cast<int>(c.kind)];
        if (c.found) {
            const auto slot = lookup.find(c.address);
            ASSERT_TRUE(slot);
            EXPECT_EQ(slot->GetAddress(), c.address);
        } else {
            ExpectSiteError(ErrorOf([&] { lookup.find(c.address); }), Mtx::kErrorSlotNotFound,
                            u"The slot cannot be found.", {kChangerHigh, kChangerBase, lookup.function, lookup.line});
        }
    }
    EXPECT_TRUE(Sent(kReadElementStatus).empty());
    EXPECT_EQ(Sent(kModeSense).size(), 1u);
}

// Pages the library may send: no storage at all, and a range running past the
// last 16-bit address, which is refused instead of wrapping to address 0.
TEST_F(ChangerImplTest, AssignmentPageEdges) {
    Start({.faults = "[" + ChangerFault("1A ?? 1D", R"("replaceReply": ")" + AssignmentReply(1000, 0) + R"(")") + "]"});
    std::list<std::shared_ptr<Mtx::Slot>> storage;
    changer->GetSlots(storage);
    EXPECT_TRUE(storage.empty());
    EXPECT_EQ(ErrorOf([&] { changer->GetSlotByIndex(1000); }).Kind(), Mtx::kErrorSlotNotFound);

    // A range that ends exactly at the last address is sound.
    Start({.faults = "[" + ChangerFault("1A ?? 1D", R"("replaceReply": ")" + AssignmentReply(0xFFF0, 0x10) + R"(")") +
                     "]"});
    changer->GetSlots(storage);
    ASSERT_EQ(storage.size(), 16u);
    EXPECT_EQ(storage.front()->GetAddress(), 0xFFF0u);
    EXPECT_EQ(storage.back()->GetAddress(), 0xFFFFu);
    EXPECT_EQ(changer->GetSlotByIndex(0xFFFF)->GetAddress(), 0xFFFFu);

    Start({.faults = "[" + ChangerFault("1A ?? 1D", R"("replaceReply": ")" + AssignmentReply(0xFFF0, 0x20) + R"(")") +
                     "]"});
    for (const auto& attempt : std::vector<std::function<void()>>{
             [&] { changer->GetSlots(storage); }, [&] { changer->GetSlotByIndex(0xFFF0); },
             [&] { changer->GetSlotByIndex(0x10005); }}) {
        const Common::Error error = ErrorOf(attempt);
        EXPECT_EQ(error.Kind(), Mtx::kErrorInvalidArgument);
        EXPECT_NE(Common::FormatErrorUtf8(error).find("from address 65520 with 32 elements goes beyond"),
                  std::string::npos)
            << Common::FormatErrorUtf8(error);
    }
    // The other kinds are sound and stay usable.
    std::list<std::shared_ptr<Mtx::DriveSlot>> drives;
    changer->GetDriveSlots(drives);
    EXPECT_EQ(Addresses(drives), (std::vector<std::uint32_t>{kFirstDrive, kSecondDrive}));
}

// A failed page read is raised unchanged, leaves the list empty and is not held:
// the next call reads again.
TEST_F(ChangerImplTest, FailedAssignmentPageIsReadAgain) {
    Start({.faults = "[" + ChangerFault("1A ?? 1D", Sense(5, 0x24, 0), 1) + "]"});
    std::list<std::shared_ptr<Mtx::Slot>> storage{Mtx::CreateSlot(device, 1000, operations)};
    const Common::Error error = ErrorOf([&] { changer->GetSlots(storage); });
    EXPECT_EQ(error.Kind(), Scsi::kErrorCommandFailed);
    EXPECT_TRUE(storage.empty());
    changer->GetSlots(storage);
    EXPECT_EQ(storage.size(), kStorageCount);
    EXPECT_EQ(Sent(kModeSense).size(), 2u);
}

// A library that takes a threaded tape out of its drive by itself.
const World kUnloadingLibrary{.library = R"("unloadBeforeMove": false)"};

// The tape the changer is told to move arrives where it was sent, between
// every kind of element; the transport element is left to the library (0).
TEST_F(ChangerImplTest, MovesCarryTheTapeBetweenElementKinds) {
    struct Case {
        const char* name;
        std::uint32_t source;
        std::uint32_t destination;
        const char* tag;  // barcode that must arrive at the destination
        World world = {};
    };
    const Case cases[] = {
        {"storage to storage", 1000, 1007, "E01001L8"},
        {"storage to drive", 1001, kFirstDrive, "CLN101L8"},
        {"drive to storage", kSecondDrive, 1004, "E01005L8", kUnloadingLibrary},
        {"storage to import/export", 1002, kImportExport, "W01003L8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.world);
        changer->MoveMedia(c.source, c.destination);
        const auto moves = Sent(kMoveMedium);
        ASSERT_EQ(moves.size(), 1u);
        EXPECT_EQ(Field16(moves[0], 2), 0u);
        EXPECT_EQ(Field16(moves[0], 4), c.source);
        EXPECT_EQ(Field16(moves[0], 6), c.destination);
        EXPECT_FALSE(Mtx::CreateSlot(device, c.source, operations)->IsFull());
        EXPECT_EQ(Mtx::CreateSlot(device, c.destination, operations)->GetMedia()->GetPrimaryTag(), c.tag);
    }
}

// The second argument fills the second destination, the third the first: the
// source's tape goes to the first destination, whose tape goes to the second.
// A second destination equal to the source swaps two tapes.
TEST_F(ChangerImplTest, ExchangeMapsItsArgumentsOntoTheDestinations) {
    struct Case {
        const char* name;
        std::uint32_t source, second, first;
        std::vector<std::pair<std::uint32_t, const char*>> after;  // address, barcode ("" = empty)
        World world = {};
    };
    const Case cases[] = {
        {"three elements", 1000, 1007, 1001, {{1000, ""}, {1001, "E01001L8"}, {1007, "CLN101L8"}}},
        {"swap of two", 1000, 1000, 1001, {{1000, "CLN101L8"}, {1001, "E01001L8"}}},
        {"storage and drive", 1002, 1002, kSecondDrive, {{1002, "E01005L8"}, {kSecondDrive, "W01003L8"}}, kUnloadingLibrary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.world);
        changer->ExchangeMedia(c.source, c.second, c.first);
        const auto exchanges = Sent(kExchangeMedium);
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(Field16(exchanges[0], 4), c.source);
        EXPECT_EQ(Field16(exchanges[0], 6), c.first);
        EXPECT_EQ(Field16(exchanges[0], 8), c.second);
        for (const auto& [address, tag] : c.after) {
            SCOPED_TRACE(address);
            const auto slot = Mtx::CreateSlot(device, address, operations);
            if (*tag == '\0')
                EXPECT_FALSE(slot->IsFull());
            else
                EXPECT_EQ(slot->GetMedia()->GetPrimaryTag(), tag);
        }
    }
}

// A rejected move or exchange is raised as the library's error; the world and
// the changer's held state stay as they were.
TEST_F(ChangerImplTest, RejectedMovesAndExchangesRaiseTheLibrarysError) {
    Start();
    struct Case {
        const char* name;
        std::function<void()> action;
        const char* senseText;
    };
    const Case cases[] = {
        {"move from an empty slot", [&] { changer->MoveMedia(1004, 1005); }, "MEDIUM SOURCE ELEMENT EMPTY"},
        {"move to a full slot", [&] { changer->MoveMedia(1000, 1001); }, "MEDIUM DESTINATION ELEMENT FULL"},
        {"exchange from an empty slot", [&] { changer->ExchangeMedia(1004, 1000, 1001); },
         "MEDIUM SOURCE ELEMENT EMPTY"},
        // The drive holds its tape threaded until the host unloads it.
        {"move from a drive not unloaded", [&] { changer->MoveMedia(kSecondDrive, 1004); }, "MEDIUM REMOVAL PREVENTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Common::Error error = ErrorOf(c.action);
        EXPECT_EQ(error.Kind(), Scsi::kErrorCommandFailed);
        const std::string text = UpperText(error);
        EXPECT_NE(text.find(c.senseText), std::string::npos) << text;
    }
    EXPECT_EQ(changer->GetSlotByIndex(1000)->GetMedia()->GetPrimaryTag(), "E01001L8");
    EXPECT_EQ(changer->GetSlotByIndex(1001)->GetMedia()->GetPrimaryTag(), "CLN101L8");
    EXPECT_EQ(changer->GetDriveSlotByIndex(kSecondDrive)->GetMedia()->GetPrimaryTag(), "E01005L8");
    EXPECT_FALSE(changer->GetSlotByIndex(1004)->IsFull());
}

// Element addresses are 16 bits: a larger one is refused, never cut to the
// address of another element, and nothing is sent.
TEST_F(ChangerImplTest, AddressesBeyondSixteenBitsAreRefused) {
    Start();
    const std::function<void()> cases[] = {
        [&] { changer->MoveMedia(0x10000 + 1000, 1007); },
        [&] { changer->MoveMedia(1000, 0x10000 + 1007); },
        [&] { changer->ExchangeMedia(0x10000 + 1000, 1007, 1001); },
        [&] { changer->ExchangeMedia(1000, 0x10000 + 1007, 1001); },
        [&] { changer->ExchangeMedia(1000, 1007, 0x10000 + 1001); },
    };
    for (const auto& action : cases) EXPECT_EQ(ErrorOf(action).Kind(), Mtx::kErrorInvalidArgument);
    EXPECT_TRUE(host.Transfers().empty());
}

// INITIALIZE ELEMENT STATUS with bar-code scanning first; without it only when
// that fails, and then only the second failure counts.
TEST_F(ChangerImplTest, InventoryRetriesWithoutBarCodes) {
    struct Case {
        const char* name;
        std::string faults;
        std::vector<std::uint8_t> noBarCodeBits;  // CDB byte 5 bit 7 of each command sent
        const char* raised;                       // part of the error text, null: none
    };
    const Case cases[] = {
        {"accepted at once", "[]", {0x00}, nullptr},
        {"no bar-code scan", "[" + ChangerFault("07 ?? ?? ?? ?? 00", Sense(5, 0x24, 0)) + "]", {0x00, 0x80}, nullptr},
        {"both rejected",
         "[" + ChangerFault("07 ?? ?? ?? ?? 00", Sense(5, 0x24, 0)) + ", " +
             ChangerFault("07 ?? ?? ?? ?? 80", Sense(4, 0x44, 0)) + "]",
         {0x00, 0x80}, "INTERNAL TARGET FAILURE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start({.faults = c.faults});
        if (c.raised) {
            const std::string text = UpperText(ErrorOf([&] { changer->Inventory(); }));
            EXPECT_NE(text.find(c.raised), std::string::npos) << text;
            EXPECT_EQ(text.find("INVALID FIELD IN CDB"), std::string::npos) << text;
        } else {
            changer->Inventory();
        }
        std::vector<std::uint8_t> bits;
        for (const auto& cdb : Sent(kInitializeElementStatus)) bits.push_back(cdb.at(5) & 0x80);
        EXPECT_EQ(bits, c.noBarCodeBits);
    }
}

// Opening the import/export element: the command list decides whether it can
// be done, the extended capabilities whether it has to be, and the unit
// attention of an accessed element counts as success.
TEST_F(ChangerImplTest, EjectOpensTheImportExportElementOnlyWhenItMust) {
    struct Case {
        const char* name;
        World world;
        bool opened;                   // OPEN/CLOSE IMPORT/EXPORT ELEMENT sent
        Common::ErrorKind raised = 0;  // 0: returns normally
    };
    const std::string byCommand = R"("opensImportExportByCommand": true)";
    const Case cases[] = {
        {"opened by the library itself", {}, false},
        {"needs opening by command", {.library = byCommand}, true},
        {"a move opens it", {.library = byCommand, .faults = "[" + ChangerFault("1A ?? 1F 41", R"("replaceReply": "16 00 00 00  5F 41 00 0F  0A 00 00 00  00 00 00 00 00 00 00 00 00 00 00")") + "]"}, false},
        {"no command list", {.changer = R"("lacks": ["0xA3"])", .library = byCommand}, true},
        {"no extended capabilities", {.faults = "[" + ChangerFault("1A ?? 1F 41", Sense(5, 0x24, 0)) + "]"}, true},
        {"accessed attention", {.library = byCommand, .faults = "[" + ChangerFault("1B", Sense(6, 0x28, 1)) + "]"}, true},
        {"manual intervention", {.library = byCommand, .faults = "[" + ChangerFault("1B", Sense(2, 0x04, 3)) + "]"}, true, Scsi::kErrorCommandFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.world);
        const auto slot = changer->GetImportSlotByIndex(kImportExport);
        if (c.raised)
            EXPECT_EQ(ErrorOf([&] { changer->EjectMedia(*slot); }).Kind(), c.raised);
        else
            changer->EjectMedia(*slot);
        const auto opens = Sent(kOpenCloseImportExport);
        ASSERT_EQ(!opens.empty(), c.opened);
        for (const auto& cdb : opens) {
            EXPECT_EQ(Field16(cdb, 2), kImportExport);
            EXPECT_EQ(cdb.at(4), 0x00);  // open, as the default unload_media_from_changer settings say
        }
    }
}

// A changer whose command list lacks 1Bh cannot open the element: the error
// names the changer and the operation, and no open command is sent.
TEST_F(ChangerImplTest, EjectOnAChangerWithoutTheOpenCommand) {
    Start({.changer = R"("lacks": ["0x1B"])", .library = R"("opensImportExportByCommand": true)"});
    const auto slot = changer->GetImportSlotByIndex(kImportExport);
    const std::size_t before = host.Transfers().size();
    ExpectSiteError(ErrorOf([&] { changer->EjectMedia(*slot); }), Mtx::kErrorOperationNotSupported,
                    u"The changer 'QUORVEX EMU-LIB 8 0210 (QXL0001)' does not support operation 'Ejecting media'.",
                    {kChangerHigh, kChangerBase, "EjectMedia", 535});
    std::vector<std::uint8_t> opcodes;
    const auto transfers = host.Transfers();
    for (std::size_t i = before; i < transfers.size(); ++i) opcodes.push_back(transfers[i].cdb.at(0));
    EXPECT_EQ(opcodes, (std::vector<std::uint8_t>{kReportSupportedOpcodes, kInquiry, kInquiry}));
}

// The changer's identity, trimmed; unlike a drive's, a failed serial number
// read is raised.
TEST_F(ChangerImplTest, IdentityRequiresTheSerialNumber) {
    Start();
    EXPECT_EQ(changer->GetDeviceInfo(), (Mtx::DeviceInfo{"QUORVEX", "EMU-LIB 8", "0210", "QXL0001"}));
    EXPECT_EQ(changer->GetIdentifier().Path, u"/dev/sg0");

    Start({.faults = "[" + ChangerFault("12 01 80", Sense(5, 0x24, 0)) + "]"});
    EXPECT_EQ(ErrorOf([&] { changer->GetDeviceInfo(); }).Kind(), Scsi::kErrorCommandFailed);
}

// Slots handed out keep the device and the operation set alive by themselves.
TEST_F(ChangerImplTest, SlotsOutliveTheChanger) {
    Start();
    const auto slot = changer->GetSlotByIndex(1000);
    const std::weak_ptr<Mtx::ConfigurableOperations> held = operations;
    changer.reset();
    operations.reset();
    device.reset();
    EXPECT_FALSE(held.expired());
    EXPECT_EQ(slot->GetMedia()->GetPrimaryTag(), "E01001L8");
}

}  // namespace
