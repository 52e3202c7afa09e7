// The drive operations against an emulated standalone drive: the fields each
// sends, the rewind polling and its limit, the erase timeout, and what reaches
// the caller's arguments on success and on failure.
#include <algorithm>

#include <gtest/gtest.h>

#include "enterprise/rsm/mtx/configuration/impl/drive_operations.h"
#include "mtx/operations_test_support.h"

namespace {

using namespace OperationsTest;

constexpr Emulator::SenseCode kRewindInProgress{0x02, 0x00, 0x1A};
constexpr Emulator::SenseCode kOperationInProgress{0x02, 0x04, 0x07};
constexpr Emulator::SenseCode kMediumError{0x03, 0x11, 0x00};
constexpr Emulator::SenseCode kInvalidOpcode{0x05, 0x20, 0x00};

using DriveOperationsTest = OperationsTest::OperationsFixture;

Rsm::ImmediateSettings RewindSettings(bool immediate, std::uint32_t timeout = 300) {
    Rsm::ImmediateSettings settings;
    settings.immediate = immediate;
    settings.timeout = timeout;
    return settings;
}

// The drive keeps answering "rewind in progress" to the REWIND and to three
// TEST UNIT READY polls; the fourth poll ends the wait, 100 ms after each.
TEST_F(DriveOperationsTest, RewindPollsWhileTheDriveReportsTheRewindInProgress) {
    LoadDrive();
    FailCommand("drive0", kOpRewind, kRewindInProgress);
    FailCommand("drive0", kOpTestUnitReady, kRewindInProgress, 3);
    const auto result = Mtx::CreateRewindMediaOperation(RewindSettings(true))->RewindMedia(*device);
    EXPECT_FALSE(result->HasSense());
    EXPECT_EQ(Sent(kOpRewind).size(), 1u);
    EXPECT_EQ(Sent(kOpTestUnitReady).size(), 4u);
    EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{100, 100, 100, 100}));
}

// Any other answer ends the rewind at once, success or failure.
TEST_F(DriveOperationsTest, RewindWithoutProgressReportIsNotPolled) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "medium error" : "clean");
        LoadDrive();
        if (fails) FailCommand("drive0", kOpRewind, kMediumError);
        const auto result = Mtx::CreateRewindMediaOperation(RewindSettings(false))->RewindMedia(*device);
        EXPECT_EQ(result->HasSense(), fails);
        if (fails) { EXPECT_EQ(result->GetSense().SenseKey(), 0x03); }
        EXPECT_TRUE(Sent(kOpTestUnitReady).empty());
        EXPECT_TRUE(Sleeps().empty());
    }
}

TEST_F(DriveOperationsTest, RewindSendsTheConfiguredImmediateBit) {
    for (bool immediate : {false, true}) {
        SCOPED_TRACE(immediate);
        LoadDrive();
        auto rewind = Mtx::CreateRewindMediaOperation(RewindSettings(immediate));
        // The kept command is set again on every call.
        ASSERT_FALSE(rewind->RewindMedia(*device)->HasSense());
        ASSERT_FALSE(rewind->RewindMedia(*device)->HasSense());
        for (const auto& sent : Sent(kOpRewind)) EXPECT_EQ(sent.cdb[1] & 0x01, immediate ? 1 : 0);
    }
}

// A drive that never stops reporting the rewind in progress holds the caller
// only for the rewind's timeout, then fails with a text that says so; after an
// immediate REWIND the drive may say so by refusing TEST UNIT READY with
// NOT READY, operation in progress.
TEST_F(DriveOperationsTest, ARewindThatNeverEndsFailsAfterItsTimeout) {
    struct Case {
        const char* name;
        bool rewindAnswersInProgress;
        Emulator::SenseCode polled;
    };
    for (const Case& c : {Case{"rewind in progress", true, kRewindInProgress},
                          Case{"operation in progress", false, kOperationInProgress}}) {
        SCOPED_TRACE(c.name);
        LoadDrive();
        if (c.rewindAnswersInProgress) FailCommand("drive0", kOpRewind, kRewindInProgress);
        FailCommand("drive0", kOpTestUnitReady, c.polled, 0);
        const std::uint64_t startMs = host.NowMilliseconds();
        const auto result = Mtx::CreateRewindMediaOperation(RewindSettings(true, 5))->RewindMedia(*device);
        const std::uint64_t elapsedMs = host.NowMilliseconds() - startMs;
        ASSERT_TRUE(result->HasSense());
        EXPECT_EQ(result->GetSense().Asc(), c.polled.asc);
        EXPECT_EQ(result->GetSense().Ascq(), c.polled.ascq);
        EXPECT_GE(elapsedMs, 5000u);
        EXPECT_LT(elapsedMs, 5200u);
        for (const auto& poll : Sent(kOpTestUnitReady)) EXPECT_EQ(poll.timeoutMs, 5000u);
        const auto records = OperationsTest::ErrorOf(*result);
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records[0].kind, Mtx::kErrorRewindTimedOut);
        EXPECT_EQ(records[0].text, "The rewind on device '/dev/sg0' has not finished within its timeout of 5 seconds.");
        // The drive's own last answer stays the reason.
        EXPECT_EQ(records[1].kind, Scsi::kErrorCommandFailed);
    }
}

// An immediate REWIND is answered at once; the drive then refuses TEST UNIT
// READY while the tape moves, and the operation returns the first clean answer.
TEST_F(DriveOperationsTest, ImmediateRewindWaitsUntilTheDriveIsReadyAgain) {
    LoadDrive();
    FailCommand("drive0", kOpTestUnitReady, kOperationInProgress, 2);
    const auto result = Mtx::CreateRewindMediaOperation(RewindSettings(true))->RewindMedia(*device);
    EXPECT_FALSE(result->HasSense()) << Common::FormatErrorUtf8(result->GetError());
    EXPECT_EQ(Sent(kOpTestUnitReady).size(), 3u);
    EXPECT_EQ(Sleeps(), (std::vector<std::uint32_t>{100, 100}));
}

// Quick erases are short and synchronous; a full erase is long, and with the
// immediate setting returns only once the progress polling saw its end.
TEST_F(DriveOperationsTest, EraseModes) {
    struct Case {
        bool quick, immediate, longMode;
        std::uint8_t longBit, immediateBit;
        bool polls;
    };
    for (const Case c : {Case{true, true, true, 0, 0, false}, Case{true, false, true, 0, 0, false},
                         Case{false, true, true, 1, 1, true}, Case{false, false, true, 1, 0, false},
                         // long_mode off makes the full erase a short one, sent as configured.
                         Case{false, true, false, 0, 1, true}, Case{false, false, false, 0, 0, false},
                         Case{true, true, false, 0, 0, false}}) {
        SCOPED_TRACE(testing::Message() << "quick " << c.quick << " immediate " << c.immediate << " long_mode "
                                        << c.longMode);
        LoadDrive();
        Rsm::EraseMediaSettings settings;
        settings.immediate = c.immediate;
        settings.long_mode = c.longMode;
        settings.method = 1;
        const auto result = Mtx::CreateEraseMediaOperation(settings)->EraseMedia(*device, c.quick);
        ASSERT_FALSE(result->HasSense()) << Common::FormatErrorUtf8(result->GetError());
        const auto erase = SentOnce(kOpErase);
        EXPECT_EQ(erase.cdb[1] & 0x01, c.longBit);
        EXPECT_EQ((erase.cdb[1] >> 1) & 0x01, c.immediateBit);
        EXPECT_EQ((erase.cdb[2] >> 4) & 0x03, 1) << "erase method";
        EXPECT_EQ(!Sent(kOpRequestSense).empty(), c.polls);
        // Whatever the mode, the erase is over when the operation returns.
        auto ready = Scsi::GetCommandsFactory().CreateTestUnitReadyCommand();
        EXPECT_FALSE(ready->Execute(*device, 300)->HasSense());
    }
}

// The erase runs with the larger of the configured timeout and the one the
// drive recommends for ERASE (the emulated drive: one day); a drive that will
// not tell still erases, with the configured timeout.
TEST_F(DriveOperationsTest, EraseTakesTheLongerOfConfiguredAndRecommendedTimeout) {
    struct Case {
        std::uint32_t configured;
        bool refusesQuery;
        std::uint32_t expectedMs;
    };
    for (const Case c : {Case{100, false, 86400000u}, Case{100000, false, 100000000u}, Case{100, true, 100000u}}) {
        SCOPED_TRACE(testing::Message() << c.configured << (c.refusesQuery ? " refused" : ""));
        LoadDrive();
        if (c.refusesQuery) FailCommand("drive0", kOpMaintenanceIn, kInvalidOpcode);
        Rsm::EraseMediaSettings settings;
        settings.timeout = c.configured;
        EXPECT_FALSE(Mtx::CreateEraseMediaOperation(settings)->EraseMedia(*device, true)->HasSense());
        const auto query = SentOnce(kOpMaintenanceIn);
        EXPECT_EQ(query.timeoutMs, 300000u);
        EXPECT_EQ(query.cdb[1] & 0x1F, 0x0C);  // REPORT SUPPORTED OPERATION CODES
        EXPECT_EQ(query.cdb[2], 0x81);         // RCTD, one command by operation code
        EXPECT_EQ(query.cdb[3], kOpErase);
        EXPECT_EQ(SentOnce(kOpErase).timeoutMs, c.expectedMs);
    }
}

// LOAD UNLOAD: the load always loads and retensions; the unload follows its
// settings, so is_load turns it into a load.
TEST_F(DriveOperationsTest, LoadAndUnloadFields) {
    struct Case {
        const char* name;
        bool load, isLoad, isReten;
        std::uint8_t byte4;
    };
    for (const Case c : {Case{"load", true, false, false, 0x03}, Case{"load ignores unload settings", true, true, true, 0x03},
                         Case{"unload", false, false, false, 0x00}, Case{"unload is_load", false, true, false, 0x01},
                         Case{"unload is_reten", false, false, true, 0x02}}) {
        SCOPED_TRACE(c.name);
        LoadDrive();
        Rsm::UnloadMediaFromDriveSettings unload;
        unload.is_load = c.isLoad;
        unload.is_reten = c.isReten;
        unload.timeout = 77;
        Rsm::TimeoutSettings load;
        load.timeout = 66;
        const auto result = c.load ? Mtx::CreateLoadMediaToDriveOperation(load)->LoadMediaToDrive(*device)
                                   : Mtx::CreateUnloadMediaFromDriveOperation(unload)->UnloadMediaFromDrive(*device);
        EXPECT_FALSE(result->HasSense()) << Common::FormatErrorUtf8(result->GetError());
        const auto sent = SentOnce(kOpStartStop);
        EXPECT_EQ(sent.cdb[4], c.byte4);
        EXPECT_EQ(sent.cdb[1] & 0x01, 0) << "IMMED";
        EXPECT_EQ(sent.timeoutMs, c.load ? 66000u : 77000u);
    }
}

// A cartridge whose medium memory holds a manufacturer, a serial number and a
// host barcode.
constexpr const char* kThreeAttributes = R"("barcode": "Q00001L8", "attributes": [
    {"id": "0x0400", "format": "ascii", "text": "QUORVEX", "length": 8},
    {"id": "0x0401", "format": "ascii", "text": "SN0001", "length": 32},
    {"id": "0x0806", "format": "ascii", "text": "Q00001L8", "length": 32}])";

// Attribute values: the exclusions drop the host barcode and the medium serial
// number after a successful read; after a failed one nothing is removed.
TEST_F(DriveOperationsTest, AttributeExclusions) {
    struct Case {
        bool excludeBarcode, excludeSerial, fails;
        std::vector<std::uint32_t> expected;
    };
    for (const Case& c : {Case{false, false, false, {0x0400, 0x0401, 0x0806}}, Case{true, false, false, {0x0400, 0x0401}},
                          Case{false, true, false, {0x0400, 0x0806}}, Case{true, true, false, {0x0400}},
                          Case{true, true, true, {0x0806, 0x0401}}}) {
        SCOPED_TRACE(testing::Message() << c.excludeBarcode << c.excludeSerial << c.fails);
        LoadDrive(kThreeAttributes);
        Scsi::MamAttributesList attributes;
        if (c.fails) {
            FailCommand("drive0", kOpReadAttribute, kMediumError);
            attributes = {{0x0806, false, Scsi::MamAttributeFormat::Ascii, {}},
                          {0x0401, false, Scsi::MamAttributeFormat::Ascii, {}}};
        }
        Rsm::GetAttributesValuesSettings settings;
        settings.exclude_barcode = c.excludeBarcode;
        settings.exclude_serial = c.excludeSerial;
        const auto result = Mtx::CreateGetAttributesValuesOperation(settings)->GetAttributesValues(*device, attributes);
        EXPECT_EQ(result->HasSense(), c.fails);
        std::vector<std::uint32_t> identifiers;
        for (const auto& attribute : attributes) identifiers.push_back(attribute.Identifier);
        EXPECT_EQ(identifiers, c.expected);
    }
}

// The configured buffer size is the allocation length of every READ ATTRIBUTE;
// a buffer smaller than the medium's attributes takes more requests and loses
// none. A size written without a value (0) gets the default 4096 bytes; a size
// beyond one reply that holds the largest attribute is cut to that reply.
TEST_F(DriveOperationsTest, AttributeBufferSize) {
    struct Case {
        std::uint32_t bufferSize, allocationLength;
    };
    std::vector<std::size_t> requests;
    for (const Case c : {Case{4096, 4096}, Case{0x2000, 0x2000}, Case{0, 4096}, Case{48, 48}, Case{65544, 65544},
                         Case{65545, 65544}, Case{0xFFFFFFFF, 65544}}) {
        SCOPED_TRACE(c.bufferSize);
        LoadDrive(kThreeAttributes);
        Rsm::GetAttributesValuesSettings settings;
        settings.buffer_size = c.bufferSize;
        Scsi::MamAttributesList attributes;
        ASSERT_FALSE(Mtx::CreateGetAttributesValuesOperation(settings)->GetAttributesValues(*device, attributes)
                         ->HasSense());
        std::vector<std::uint32_t> identifiers;
        for (const auto& attribute : attributes) identifiers.push_back(attribute.Identifier);
        EXPECT_EQ(identifiers, (std::vector<std::uint32_t>{0x0400, 0x0401, 0x0806}));
        const auto sent = Sent(kOpReadAttribute);
        requests.push_back(sent.size());
        for (const auto& request : sent) {
            EXPECT_EQ(request.dxferLen, c.allocationLength);
            EXPECT_EQ(static_cast<std::uint32_t>(request.cdb[10] << 24 | request.cdb[11] << 16 | request.cdb[12] << 8 |
                                                 request.cdb[13]),
                      c.allocationLength);
        }
    }
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_GT(requests[3], requests[0]) << "the small buffer needs more requests";
}

// Densities: a success replaces the caller's list; a failure keeps it; a reply
// that cannot be decoded raises the decoder's error.
TEST_F(DriveOperationsTest, SupportedDensities) {
    const Scsi::DensityInfo stale{.PrimaryDensityCode = 0x7F, .Description = "stale"};
    for (bool media : {false, true}) {
        SCOPED_TRACE(media);
        LoadDrive();
        std::vector<Scsi::DensityInfo> densities{stale};
        ASSERT_FALSE(Mtx::CreateGetSupportedDensitiesOperation({})->GetSupportedDensities(*device, media, densities)
                         ->HasSense());
        EXPECT_EQ(SentOnce(kOpReportDensitySupport).cdb[1] & 0x01, media ? 1 : 0);
        ASSERT_FALSE(densities.empty());
        EXPECT_TRUE(std::none_of(densities.begin(), densities.end(),
                                 [](const Scsi::DensityInfo& d) { return d.PrimaryDensityCode == 0x7F; }));
    }

    LoadDrive();
    FailCommand("drive0", kOpReportDensitySupport, kMediumError);
    std::vector<Scsi::DensityInfo> densities{stale};
    EXPECT_TRUE(Mtx::CreateGetSupportedDensitiesOperation({})->GetSupportedDensities(*device, true, densities)->HasSense());
    ASSERT_EQ(densities.size(), 1u);
    EXPECT_EQ(densities[0].Description, "stale");

    LoadDrive();
    ReplaceReply("drive0", kOpReportDensitySupport, {0x00, 0x30, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04});
    try {
        Mtx::CreateGetSupportedDensitiesOperation({})->GetSupportedDensities(*device, true, densities);
        ADD_FAILURE() << "decoded";
    } catch (const Common::Error& error) {
        EXPECT_EQ(ScsiTest::Records(error).front().text, "Invalid reply to the 'Report Dencity Support' request.");
    }
    EXPECT_EQ(densities[0].Description, "stale");
}

// The write-protect flag follows the cartridge; a failed MODE SENSE leaves it.
TEST_F(DriveOperationsTest, WriteProtection) {
    struct Case {
        bool cartridgeProtected, fails, expected;
    };
    for (const Case c : {Case{true, false, true}, Case{false, false, false}, Case{false, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.cartridgeProtected << c.fails);
        LoadDrive(std::string(R"("barcode": "Q00001L8", "writeProtected": )") + (c.cartridgeProtected ? "true" : "false"));
        if (c.fails) FailCommand("drive0", kOpModeSense6, kMediumError);
        bool writeProtected = true;  // what the caller had
        EXPECT_EQ(Mtx::CreateGetWriteProtectionInfoOperation({})->GetWriteProtectionInfo(*device, writeProtected)
                      ->HasSense(),
                  c.fails);
        EXPECT_EQ(writeProtected, c.expected);
        const auto sent = SentOnce(kOpModeSense6);
        EXPECT_EQ(sent.cdb[2], 0) << "page 0, current values";
        EXPECT_EQ(sent.cdb[4], 255);
    }
}

}  // namespace
