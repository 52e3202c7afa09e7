// The changer and identity operations against the emulated library A: the
// CDB fields each operation sends, the pages and identities it decodes, and
// what a failure leaves in the caller's records.
#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>

#include "enterprise/rsm/mtx/configuration/impl/changer_operations.h"
#include "mtx/operations_test_support.h"

namespace {

using namespace OperationsTest;

constexpr Emulator::SenseCode kHardwareError{0x04, 0x44, 0x00};

using ChangerOperationsTest = OperationsTest::OperationsFixture;

std::uint16_t Field16(const Emulator::TransferRecord& sent, std::size_t at) {
    return static_cast<std::uint16_t>(sent.cdb[at] << 8 | sent.cdb[at + 1]);
}

// A text as a JSON string body.
std::string Escape(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\t') escaped += "\\t";
        else if (c == '\r') escaped += "\\r";
        else if (c == '\n') escaped += "\\n";
        else escaped += c;
    }
    return escaped;
}

Rsm::TimeoutSettings Timeout(std::uint32_t seconds) {
    Rsm::TimeoutSettings settings;
    settings.timeout = seconds;
    return settings;
}

// Source and destination go where the standard puts them; the transport
// element stays 0 and the device carries the cartridge.
TEST_F(ChangerOperationsTest, MoveMediaFields) {
    struct Case {
        std::uint16_t source, destination;
        bool succeeds;
    };
    for (const Case c : {Case{1000, 1007, true}, Case{4096, 0, false}}) {
        SCOPED_TRACE(c.source);
        LoadLibrary();
        Rsm::ImmediateSettings settings;
        settings.timeout = 45;
        const auto result = Mtx::CreateMoveMediaOperation(settings)->MoveMedia(*device, c.source, c.destination);
        EXPECT_EQ(result->HasSense(), !c.succeeds);
        const auto sent = SentOnce(kOpMoveMedium);
        EXPECT_EQ(Field16(sent, 2), 0) << "transport";
        EXPECT_EQ(Field16(sent, 4), c.source);
        EXPECT_EQ(Field16(sent, 6), c.destination);
        EXPECT_EQ(sent.timeoutMs, 45000u);
    }
    // The move took place: the source is empty, the destination holds the tape.
    LoadLibrary();
    Mtx::CreateMoveMediaOperation({})->MoveMedia(*device, 1000, 1007);
    const auto& library = host.FindLibrary("changer");
    ASSERT_TRUE(library);
    EXPECT_FALSE(library->Find(1000)->cartridge);
    ASSERT_TRUE(library->Find(1007)->cartridge);
    EXPECT_EQ(library->Find(1007)->cartridge->barcode, "E01001L8");
}

// The second argument fills the second destination, the third the first.
TEST_F(ChangerOperationsTest, ExchangeMediaArgumentOrder) {
    LoadLibrary();
    Mtx::CreateExchangeMediaOperation({})->ExchangeMedia(*device, 1000, 2, 3);
    const auto sent = SentOnce(kOpExchangeMedium);
    EXPECT_EQ(Field16(sent, 2), 0) << "transport";
    EXPECT_EQ(Field16(sent, 4), 1000);
    EXPECT_EQ(Field16(sent, 6), 3) << "first destination";
    EXPECT_EQ(Field16(sent, 8), 2) << "second destination";
    EXPECT_EQ(sent.cdb[10] & 0x03, 0) << "invert bits";
}

TEST_F(ChangerOperationsTest, InventoryNoBarCodeBit) {
    for (bool noBarCode : {false, true}) {
        SCOPED_TRACE(noBarCode);
        LoadLibrary();
        EXPECT_FALSE(Mtx::CreateInventoryOperation(Timeout(900))->Inventory(*device, noBarCode)->HasSense());
        const auto sent = SentOnce(kOpInitializeElementStatus);
        EXPECT_EQ(sent.cdb[5] & 0x80, noBarCode ? 0x80 : 0);
        EXPECT_EQ(sent.cdb[1], 0);
        EXPECT_EQ(sent.timeoutMs, 900000u);
    }
}

// OPEN/CLOSE IMPORT/EXPORT ELEMENT: the element address from the caller, the
// START and LOAD/EJECT bits from the settings, IMMED never.
TEST_F(ChangerOperationsTest, UnloadFromChangerFields) {
    struct Case {
        bool isStart, isLoad;
        std::uint8_t byte4;
    };
    for (const Case c : {Case{false, false, 0x00}, Case{true, false, 0x01}, Case{false, true, 0x02}}) {
        SCOPED_TRACE(testing::Message() << c.isStart << c.isLoad);
        LoadLibrary();
        Rsm::UnloadMediaFromChangerSettings settings;
        settings.is_start = c.isStart;
        settings.is_load = c.isLoad;
        Mtx::CreateUnloadMediaFromChangerOperation(settings)->UnloadMediaFromChanger(*device, 10);
        const auto sent = SentOnce(kOpStartStop);
        EXPECT_EQ(Field16(sent, 2), 10);
        EXPECT_EQ(sent.cdb[4], c.byte4);
        EXPECT_EQ(sent.cdb[1] & 0x01, 0) << "IMMED";
        EXPECT_EQ(sent.timeoutMs, 3600000u);
    }
}

// The pages of library A, as its layout gives them.
TEST_F(ChangerOperationsTest, ModePagesDecodeTheLibrary) {
    LoadLibrary();
    Scsi::ElementAddressAssignments assignments;
    ASSERT_FALSE(Mtx::CreateGetElementAssignmentsPageOperation({})->GetElementAssignmentsPage(*device, assignments)
                     ->HasSense());
    EXPECT_EQ(assignments.MediumTransportStart, 1);
    EXPECT_EQ(assignments.StorageStart, 1000);
    EXPECT_EQ(assignments.NumStorage, 8);
    EXPECT_EQ(assignments.ImportExportStart, 10);
    EXPECT_EQ(assignments.NumImportExport, 1);
    EXPECT_EQ(assignments.DataTransferStart, 500);
    EXPECT_EQ(assignments.NumDataTransfer, 2);
    EXPECT_EQ(SentOnce(kOpModeSense6).cdb[2], 0x1D);

    Scsi::DeviceCapabilities capabilities;
    ASSERT_FALSE(Mtx::CreateGetDeviceCapabilitiesPageOperation({})->GetDeviceCapabilitiesPage(*device, capabilities)
                     ->HasSense());
    EXPECT_TRUE(capabilities.StorageElementExist && capabilities.ImportExportElementExist);
    EXPECT_TRUE(capabilities.StorageToStorage && capabilities.StorageToDrive && capabilities.DriveToStorage);

    Scsi::DeviceCapabilitiesEx extended;
    EXPECT_FALSE(
        Mtx::CreateGetDeviceCapabilitiesExPageOperation({})->GetDeviceCapabilitiesExPage(*device, extended)->HasSense());
    const auto sent = Sent(kOpModeSense6);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].cdb[2], 0x1F);
    EXPECT_EQ(sent[2].cdb[2], 0x1F);
    EXPECT_EQ(sent[2].cdb[3], 0x41);
}

// A failed page read leaves the caller's record; a reply without the page
// raises the decoder's error.
TEST_F(ChangerOperationsTest, ModePageFailures) {
    LoadLibrary();
    FailCommand("changer", kOpModeSense6, kHardwareError);
    Scsi::ElementAddressAssignments assignments;
    assignments.StorageStart = 4242;
    EXPECT_TRUE(Mtx::CreateGetElementAssignmentsPageOperation({})->GetElementAssignmentsPage(*device, assignments)
                    ->HasSense());
    EXPECT_EQ(assignments.StorageStart, 4242);

    LoadLibrary();
    ReplaceReply("changer", kOpModeSense6, {0x03, 0x00, 0x00, 0x00});
    try {
        Mtx::CreateGetElementAssignmentsPageOperation({})->GetElementAssignmentsPage(*device, assignments);
        ADD_FAILURE() << "decoded";
    } catch (const Common::Error& error) {
        EXPECT_EQ(ScsiTest::Records(error).front().text, "Invalid reply to the 'Mode Sense' request.");
    }
    EXPECT_EQ(assignments.StorageStart, 4242);
}

// The peripheral device type, or 32 when INQUIRY fails.
TEST_F(ChangerOperationsTest, DeviceType) {
    struct Case {
        const char16_t* path;
        bool fails;
        std::uint32_t expected;
    };
    for (const Case c : {Case{u"/dev/sg0", false, 8}, Case{u"/dev/sg1", false, 1}, Case{u"/dev/sg0", true, 32}}) {
        SCOPED_TRACE(c.expected);
        LoadLibrary();
        if (c.fails) FailCommand("changer", kOpInquiry, kHardwareError);
        EXPECT_EQ(Mtx::CreateGetDeviceTypeOperation({})->GetDeviceType(*Open(c.path)), c.expected);
    }
}

TEST_F(ChangerOperationsTest, InquiryData) {
    LoadLibrary();
    Scsi::InquiryData data;
    ASSERT_FALSE(Mtx::CreateGetDeviceInquiryDataOperation({})->GetDeviceInquiryData(*device, data)->HasSense());
    EXPECT_EQ(data.DeviceType, 8u);
    EXPECT_EQ(data.VendorId.substr(0, 3), "STK");
    EXPECT_EQ(data.ProductId.substr(0, 4), "L700");

    FailCommand("changer", kOpInquiry, kHardwareError);
    Scsi::InquiryData kept;
    kept.VendorId = "KEPT";
    EXPECT_TRUE(Mtx::CreateGetDeviceInquiryDataOperation({})->GetDeviceInquiryData(*device, kept)->HasSense());
    EXPECT_EQ(kept.VendorId, "KEPT");
    EXPECT_EQ(kept.DeviceType, Scsi::kNoDeviceType);
}

// The unit serial number without the blanks around it; a failure keeps what
// the caller had.
TEST_F(ChangerOperationsTest, SerialNumber) {
    struct Case {
        const char* serial;
        const char* expected;
    };
    for (const Case c : {Case{"  QX9D000417 ", "QX9D000417"}, Case{"\tA B\r\n", "A B"}, Case{"    ", ""}}) {
        SCOPED_TRACE(c.serial);
        LoadText(std::string(R"({"devices": [{"name": "drive0", "kind": "tape", "vendor": "V", "product": "P",
                 "revision": "1", "serial": ")") + Escape(c.serial) + R"("}],
                 "nodes": [{"path": "/dev/sg0", "device": "drive0"}]})");
        std::string serial = "old";
        const auto result = Mtx::CreateGetDeviceSerialNumberOperation({})->GetDeviceSerialNumber(*Open(u"/dev/sg0"), serial);
        // The first command after power-on meets its unit attention; the
        // transport retries it.
        ASSERT_FALSE(result->HasSense()) << Common::FormatErrorUtf8(result->GetError());
        EXPECT_EQ(serial, c.expected);
    }
    LoadLibrary();
    FailCommand("changer", kOpInquiry, kHardwareError);
    std::string serial = "old";
    EXPECT_TRUE(Mtx::CreateGetDeviceSerialNumberOperation({})->GetDeviceSerialNumber(*device, serial)->HasSense());
    EXPECT_EQ(serial, "old");
}

// Transport failures are not results: they pass through as errors, whether
// the node cannot be opened or the SG_IO call itself fails.
TEST_F(ChangerOperationsTest, TransportFailuresRaiseTheirErrors) {
    struct Case {
        const char16_t* path;
        int sgIoErrno;
        Common::ErrorKind kind;
        const char* text;
    };
    for (const Case c : {Case{u"/dev/sg9", 0, Scsi::kErrorCannotOpenDevice, "Cannot open device '/dev/sg9'."},
                         Case{u"/dev/sg0", EIO, Scsi::kErrorCannotExecute, "Cannot execute the command."}}) {
        SCOPED_TRACE(c.text);
        LoadLibrary();
        if (c.sgIoErrno != 0) {
            Emulator::FaultRule rule;
            rule.opcode = kOpInquiry;
            rule.action.kind = Emulator::FaultAction::Kind::TransportErrno;
            rule.action.value = static_cast<std::uint32_t>(c.sgIoErrno);
            host.FindDevice("changer")->AddFault(rule);
        }
        try {
            Mtx::CreateGetDeviceTypeOperation({})->GetDeviceType(*Open(c.path));
            ADD_FAILURE() << "no error";
        } catch (const Common::Error& error) {
            // The transport may put the command's description in front.
            const auto records = ScsiTest::Records(error);
            EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                                    [&](const ScsiTest::RecordView& r) { return r.kind == c.kind && r.text == c.text; }))
                << Common::FormatErrorUtf8(error);
        }
    }
}

}  // namespace
