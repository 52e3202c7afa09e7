// The command set against the emulated copy of library A (a changer and two
// drives): what the commands decode from a world that answers as the standards
// say, compared with the library's layout and with its captured replies.
#include <gtest/gtest.h>

#include "emulator/emulator_fixture.h"
#include "emulator/hex_fixture.h"
#include "enterprise/rsm/scsi/include/commands_factory.h"

namespace {

// Each test starts from the library_a.json scenario, with one device on the changer node /dev/sg0
// and one on drive0's node /dev/sg1; the second drive, /dev/sg2, gets no device here.
class LibraryATest : public Emulator::EmulatedHostTest {
protected:
    void SetUp() override {
        EmulatedHostTest::SetUp();
        Load("library_a.json");
        changer = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
        drive0 = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg1", 0, 0, 0});
    }

    // All elements, as the media changer layer reads them.
    std::vector<Scsi::ElementStatus> Elements(bool dvcId = true) {
        // Starting at address 0 and asking for 0xFFFF elements returns every element of every type
        // in one report, with device identifiers when dvcId is set.
        auto command = Scsi::GetCommandsFactory().CreateReadElementStatusCommand(0);
        command->SetStartingElementAddress(0);
        command->SetNumberOfElements(0xFFFF);
        command->SetDvcId(dvcId);
        command->SetCurData(true);
        // EXPECT rather than ASSERT: a sense from either step records a failure, but
        // GetElementStatus still returns whatever was decoded.
        EXPECT_FALSE(command->AdjustAllocationLength(*changer, 300)->HasSense());
        EXPECT_FALSE(command->Execute(*changer, 300)->HasSense());
        return command->GetElementStatus();
    }

    Scsi::ElementStatus Element(std::uint16_t address) {
        // Each call issues a fresh READ ELEMENT STATUS, so it sees the state after any preceding
        // move; an unknown address records a failure and yields a default element.
        for (const auto& e : Elements()) if (e.ElementAddress == address) return e;
        ADD_FAILURE() << "no element " << address;
        return {};
    }

    void Move(std::uint16_t source, std::uint16_t destination) {
        auto move = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
        move->SetSourceElementAddress(source);
        move->SetDestinationElementAddress(destination);
        // ASSERT in a void helper only leaves Move; the calling test carries on with the failure
        // recorded.
        ASSERT_FALSE(move->Execute(*changer, 300)->HasSense());
    }

    // Waits as a host would, in virtual time, until the drive has taken the tape
    // and reported the change.
    void WaitUntilReady(Scsi::Device& drive) {
        auto ready = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        // Up to 60 TEST UNIT READY attempts, 1000 virtual milliseconds apart, so a load of up to
        // about a minute succeeds; any sense, including the attention a finished load raises,
        // counts as not ready and is retried.
        for (int attempt = 0; attempt < 60; ++attempt) {
            if (!ready->Execute(drive, 300)->HasSense()) return;
            host.Sleep(1000);
        }
        FAIL() << "the drive never became ready";
    }

    std::shared_ptr<Scsi::Device> changer, drive0;
};

// The emulated library reports the elements library A reported, field for field
// where the standards fix them.
TEST_F(LibraryATest, ElementStatusMatchesTheCapture) {
    // The two sides are compared index by index, so the emulated report must list the same number
    // of elements in the capture's order.
    const auto captured = Scsi::DecodeElementStatus(Emulator::ReadHexFixture("library_a/res_all_voltag_dvcid.hex"));
    const auto emulated = Elements();
    ASSERT_EQ(emulated.size(), captured.size());
    for (std::size_t i = 0; i < emulated.size(); ++i) {
        SCOPED_TRACE(captured[i].ElementAddress);
        EXPECT_EQ(emulated[i].Type, captured[i].Type);
        EXPECT_EQ(emulated[i].ElementAddress, captured[i].ElementAddress);
        EXPECT_EQ(emulated[i].IsFull, captured[i].IsFull);
        // Only the volume identifier: library A fills the reserved bytes and the
        // sequence number after it with spaces where the standard has zeros.
        EXPECT_EQ(emulated[i].PrimaryTag.substr(0, 32), captured[i].PrimaryTag.substr(0, 32));
        EXPECT_EQ(emulated[i].MediaType, captured[i].MediaType);
        EXPECT_EQ(emulated[i].VendorId, captured[i].VendorId);
        EXPECT_EQ(emulated[i].ProductId, captured[i].ProductId);
        EXPECT_EQ(emulated[i].SerialNumber, captured[i].SerialNumber);
    }
}

TEST_F(LibraryATest, ElementAssignmentsAndCapabilities) {
    auto assignments = Scsi::GetCommandsFactory().CreateModeSenseElementAssignmentsCommand();
    ASSERT_FALSE(assignments->Execute(*changer, 300)->HasSense());
    const Scsi::ElementAddressAssignments a = assignments->GetElementAssignments();
    // Eight slots from 1000 (1000 to 1007), one import/export element at 10 and two drives at 500
    // and 501: the addresses the other tests move between.
    EXPECT_EQ(a.StorageStart, 1000);
    EXPECT_EQ(a.NumStorage, 8);
    EXPECT_EQ(a.ImportExportStart, 10);
    EXPECT_EQ(a.NumImportExport, 1);
    EXPECT_EQ(a.DataTransferStart, 500);
    EXPECT_EQ(a.NumDataTransfer, 2);
    auto capabilities = Scsi::GetCommandsFactory().CreateModeSenseDeviceCapabilitiesCommand();
    ASSERT_FALSE(capabilities->Execute(*changer, 300)->HasSense());
    const Scsi::DeviceCapabilities c = capabilities->GetDeviceCapabilities();
    // Only the storage-to-drive and drive-to-storage bits are checked, the two moves these tests
    // make.
    EXPECT_TRUE(c.StorageToDrive && c.DriveToStorage);
}

TEST_F(LibraryATest, MoveMediumIntoADriveAndBack) {
    auto move = Scsi::GetCommandsFactory().CreateMoveMediumCommand();
    move->SetSourceElementAddress(1000);
    move->SetDestinationElementAddress(500);
    // Slot 1000 holds E01001L8; after the move it shows empty and drive 500 full with that tag.
    ASSERT_FALSE(move->Execute(*changer, 300)->HasSense());
    EXPECT_TRUE(Element(500).IsFull);
    EXPECT_EQ(Element(500).PrimaryTag.substr(0, 8), "E01001L8");
    EXPECT_FALSE(Element(1000).IsFull);
    // A second move to the full drive fails with sense.
    move->SetSourceElementAddress(1001);
    EXPECT_TRUE(move->Execute(*changer, 300)->HasSense());
}

TEST_F(LibraryATest, InitializeElementStatus) {
    auto inventory = Scsi::GetCommandsFactory().CreateInitializeElementStatusCommand();
    // Run once with bar code scanning and once without; both must finish without sense.
    EXPECT_FALSE(inventory->Execute(*changer, 300)->HasSense());
    inventory->SetNoBarCode(true);
    EXPECT_FALSE(inventory->Execute(*changer, 300)->HasSense());
}

TEST_F(LibraryATest, SupportedOperationCodesWithTimeouts) {
    // RCTD set to 1 asks for timeout descriptors, so RecommendedTimeout is filled; 0xB8 and 0xA5
    // are READ ELEMENT STATUS and MOVE MEDIUM.
    auto all = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(4096);
    all->SetRctd(1);
    ASSERT_FALSE(all->Execute(*changer, 300)->HasSense());
    const auto commands = all->GetSupportedCommands();
    const auto find = [&](std::uint8_t opcode) {
        return std::find_if(commands.begin(), commands.end(), [&](const auto& c) { return c.OperationCode == opcode; });
    };
    ASSERT_NE(find(0xB8), commands.end());
    ASSERT_NE(find(0xA5), commands.end());
    EXPECT_GT(find(0xA5)->RecommendedTimeout, 0u);
    auto erase = Scsi::GetCommandsFactory().CreateReportSupportedOperationsCommand(4096);
    // Reporting option 1 asks about one operation code, here 0x19 (ERASE) on drive0, so exactly
    // one descriptor with its CDB usage data comes back.
    erase->SetReportingOptions(1);
    erase->SetRequestedOperationCode(0x19);
    erase->SetRctd(1);
    ASSERT_FALSE(erase->Execute(*drive0, 300)->HasSense());
    const auto one = erase->GetSupportedCommands();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].OperationCode, 0x19);
    EXPECT_GT(one[0].RecommendedTimeout, 0u);
    EXPECT_FALSE(one[0].CdbUsage.empty());
}

// Library A lacks EXCHANGE MEDIUM; its layout with a changer that has it.
TEST_F(LibraryATest, ExchangeMediumSwapsTwoCartridges) {
    LoadEdited("library_a.json", R"(, "lacks": ["0xA6"])", "");
    // Reopened after the reload, just as SetUp creates it after Load.
    changer = Scsi::CreateDevice(Scsi::DeviceIdentifier{0, u"/dev/sg0", 0, 0, 0});
    auto exchange = Scsi::GetCommandsFactory().CreateExchangeMediaCommand();
    // Transport 1 takes slot 1001's cartridge to 1002 and 1002's back to 1001: starting with
    // E01002L8 in 1001 and E01003L8 in 1002, the two end up swapped, as the checks below expect.
    exchange->SetTransportElementAddress(1);
    exchange->SetSourceElementAddress(1001);
    exchange->SetFirstDestinationElementAddress(1002);
    exchange->SetSecondDestinationElementAddress(1001);
    ASSERT_FALSE(exchange->Execute(*changer, 300)->HasSense());
    EXPECT_EQ(Element(1001).PrimaryTag.substr(0, 8), "E01003L8");
    EXPECT_EQ(Element(1002).PrimaryTag.substr(0, 8), "E01002L8");
    auto extended = Scsi::GetCommandsFactory().CreateModeSenseDeviceCapabilitiesExCommand();
    EXPECT_FALSE(extended->Execute(*changer, 300)->HasSense());
}

// The drive commands on a cartridge the changer has mounted.
TEST_F(LibraryATest, DriveCommandsOnAMountedCartridge) {
    // Slot 1000's cartridge goes into drive 500, which is drive0 on /dev/sg1.
    Move(1000, 500);
    WaitUntilReady(*drive0);
    const auto& factory = Scsi::GetCommandsFactory();

    auto limits = factory.CreateReadBlockLimitsCommand();
    ASSERT_FALSE(limits->Execute(*drive0, 300)->HasSense());
    EXPECT_GT(limits->GetBlockLimits().Maximum, limits->GetBlockLimits().Minimum);

    // Starts with a 4-byte allocation; AdjustAllocationLength runs first so Execute can take in
    // the full density report.
    auto densities = factory.CreateReportDencitySupportCommand(4);
    ASSERT_FALSE(densities->AdjustAllocationLength(*drive0, 300)->HasSense());
    ASSERT_FALSE(densities->Execute(*drive0, 300)->HasSense());
    EXPECT_FALSE(densities->GetDencities().empty());

    auto filemarks = factory.CreateWriteFilemarksCommand();
    filemarks->SetFilemarkCount(1);
    // Filemarks, erase and format all write, so they succeed only because E01001L8, unlike the
    // write-protected E01003L8, accepts writing.
    EXPECT_FALSE(filemarks->Execute(*drive0, 300)->HasSense());
    EXPECT_FALSE(factory.CreateRewindCommand()->Execute(*drive0, 300)->HasSense());

    auto erase = factory.CreateEraseCommand();
    EXPECT_FALSE(erase->Execute(*drive0, 300)->HasSense());
    auto format = factory.CreateFormatCommand();
    EXPECT_FALSE(format->Execute(*drive0, 300)->HasSense());

    // Unloading leaves the cartridge in the drive element until the changer takes it.
    auto unload = factory.CreateStartStopOnSscCommand();
    // Load 0 unloads the tape; the changer then moves it from drive 500 back to slot 1000, where
    // its tag shows again.
    unload->SetLoad(0);
    ASSERT_FALSE(unload->Execute(*drive0, 300)->HasSense());
    EXPECT_TRUE(Element(500).IsFull);
    Move(500, 1000);
    EXPECT_EQ(Element(1000).PrimaryTag.substr(0, 8), "E01001L8");
}

TEST_F(LibraryATest, RequestSenseOfAnIdleDrive) {
    auto sense = Scsi::GetCommandsFactory().CreateRequestSenseCommand();
    ASSERT_FALSE(sense->Execute(*drive0, 300)->HasSense());
    // 0x70 is the fixed-format sense response code for a current error.
    EXPECT_EQ(sense->GetSense().ResponseCode(), 0x70);
}

}  // namespace
